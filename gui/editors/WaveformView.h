// The waveform editor: the loaded key sample's channels with its sixteen
// markers (note, loop, crossfades, release, silence window, loop-search
// window, cursor and the two playback indicators), the loop-end candidates,
// zoom, pan, amplitude and channel separation, the per-key view state and
// the playback indicator that follows the audio through the loop.
//
// Every position a dragged marker takes goes to the model facade's setMarker
// by the marker's identity; the view keeps no marker values of its own.
#pragma once

#include "KestrelvaneModelListener.h"
#include "kv_marker_ids.h"

#include <QCursor>
#include <QGraphicsView>
#include <QMap>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QTimer>

class KestrelvaneModel;
class MarkerItem;
class WaveformItem;
struct KVmsl_key;
struct KVsample;

class WaveformView : public QGraphicsView, public KestrelvaneModelListener {
    Q_OBJECT

public:
    explicit WaveformView(QWidget* parent = nullptr);
    ~WaveformView() override;

    // Stores the model and registers the view as its listener.
    void setModel(KestrelvaneModel* model);

    void setResultMarkersVisible(bool visible);
    // Groups: "Note", "Loop", "LoopSearch", "Release", "Silence", and the
    // single markers "Cursor", "Play" and "Play2".
    void setMarkerGroupVisible(const QString& group, bool visible);
    void setMarkersVisible(bool visible);
    void setWaveformsVisible(bool visible);
    // Also places the marker labels so that none covers another.
    void updateMarkerGeometry(const QRectF& visibleSceneRect);

    // 0 the whole sample, 1 the note, 2 the loop, 3 the release.
    void fitToView(int mode);
    void saveViewState();
    void restoreViewState();
    // The overlay is drawn only for a forward loop; the request stays for
    // the keys shown later.
    void setLoopOverlayVisible(bool visible);

    // Where the two playback indicators stand and how opaque they are.
    struct Indicator {
        double play = 0.0;
        bool movePlay2 = false;
        double play2 = 0.0;
        bool setOpacity = false;
        double playOpacity = 1.0;
        double play2Opacity = 0.0;
    };
    // The indicators for playback position p (frames of the key sample) with
    // loop start a, loop end b and crossfades x1, x2. followLoop is false when
    // playback started from a cursor after the loop end.
    static Indicator indicatorFor(double p, double a, double b, double x1, double x2, int loopMode,
                                  bool followLoop);

    // For the central widget and tests.
    MarkerItem* marker(const QString& name) const { return markers.value(name); }
    QList<MarkerItem*> markerItems() const { return markers.values(); }
    WaveformItem* upperWaveformItem() const { return upperWaveform; }
    WaveformItem* lowerWaveformItem() const { return lowerWaveform; }
    const KVsample* shownSample() const { return sample; }
    QString unreadableKeyText() const { return unreadableText; }
    // What stands in place of the waveforms while a long take is read.
    QString loadingKeyText() const { return loadingText; }
    bool isLoopOverlayVisible() const { return loopOverlayVisible; }
    bool areWaveformsVisible() const { return waveformsVisible; }
    int currentDragMode() const { return dragMode; }
    int currentPlayPosition() const { return playPosition; }
    QRectF visibleSceneRect() const;
    // Bytes the view holds for the shown sample (both channels).
    size_t sampleMemoryBytes() const;

public slots:
    void updateWaveformsFromSample(const KVsample* sample);
    void updateMarkers(const KVsample* sample);
    void updateResultMarkers();

    // KestrelvaneModelListener
public:
    void onKeySampleLoaded(const KVsample* sample) override;
    void onKeySampleReleasing() override;
    void onKeySampleLoading(int key, float fraction) override;
    void onSamplePlayStarted(int offset) override;
    void onSamplePlayStopped() override;
    void onLoopOutChanged() override;
    void onNoteMarkersDetected() override;
    void onReleaseMarkersDetected() override;
    void onLoopModeChanged(int mode) override;
    void onReleaseEnabledChanged(bool enabled) override;
    void onKeyRecordChanged(int key) override;
    void onPlayingChanged(bool playing) override;
    void onPlayPositionChanged(int frameIndex) override;
    void onKeySampleUnreadable(int key, const std::string& reason) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private slots:
    void onMarkerHoverEntered(const QString& name, int pos);
    void onMarkerHoverLeft();
    void onMarkerValueTempChanged(const QString& name, int value);
    void onMarkerValueChanged(const QString& name, int value);
    void onMarkerRightClicked(const QString& name, const QString& displayName);
    void onPlayIndicatorTimer();

private:
    void setupScene();
    void placeLabels();
    MarkerItem* addMarker(const QString& name, const QColor& labelColor, bool label, bool doubleLine);
    // The shown key's record while it still belongs to the model's loaded
    // sample; null otherwise (nothing is read from or written to it then).
    const KVmsl_key* shownKey() const;
    int shownLoopMode() const;
    void applyLoopModeToCrossfade(int loopMode);
    QRectF rangeRect(int mode) const;
    WaveformItem* widerWaveform() const;
    bool placementKeyHeld() const;
    // The flag of a placement key (B, L, N, R, X); null for other keys.
    bool* placementFlag(int key);
    void clearPlacementKeys();
    void placeMarker(KVmarker marker, double x);
    // The item of a marker: every marker has one from the start.
    MarkerItem* item(KVmarker marker) const { return markers.value(markerName(marker)); }
    static QString markerName(KVmarker marker) { return QString::fromLatin1(KVmarker_name(marker)); }
    void drawRangeConnector(QPainter* painter, MarkerItem* from, MarkerItem* to, double row, double offset);

    KestrelvaneModel* model = nullptr;
    const KVsample* sample = nullptr;
    QGraphicsScene* waveformScene = nullptr;
    WaveformItem* upperWaveform = nullptr;
    WaveformItem* lowerWaveform = nullptr;
    QMap<QString, MarkerItem*> markers;
    bool waveformsVisible = false;
    // Shown in place of the waveforms after a key that could not be read.
    QString unreadableText;
    // Shown in place of the waveforms while a long take is read.
    QString loadingText;
    bool resultMarkersVisible = false;

    QCursor savedCursor;
    bool hoveringMarker = false;
    bool noteKeyHeld = false;
    bool loopKeyHeld = false;
    bool releaseKeyHeld = false;
    bool xfadeKeyHeld = false;
    bool bfXfadeKeyHeld = false;
    int dragMode = 0;
    QPointF pressLocalPos;
    QPoint pressGlobalPos;
    QPoint lastGlobalPos;
    QPoint zoomMirrorPoint;
    QPointF zoomAnchor;
    bool loopOverlayRequested = false;
    bool loopOverlayVisible = false;
    QTimer playTimer;
    int playStart = 0;
    int playPosition = 0;
};

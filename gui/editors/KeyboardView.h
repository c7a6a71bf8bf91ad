// The virtual piano: all 128 MIDI keys as KeyItems, scaled to the panel's
// height, coloured from the current multisample's key records, and the key
// signals the keyboard panel turns into audition, selection and import. It
// reads the key records and changes nothing in the model.
#pragma once

#include <QGraphicsView>
#include <QStringList>

#include <vector>

class KestrelvaneModel;
class KeyItem;
class QGraphicsItemGroup;
class QGraphicsScene;

class KeyboardView : public QGraphicsView {
    Q_OBJECT
public:
    explicit KeyboardView(QWidget* parent = nullptr);
    ~KeyboardView() override;

    // Where the key records are read (none: every key out of range).
    void setModel(const KestrelvaneModel* model) { this->model = model; }
    void setActive();
    // No multisample: every key out of range.
    void deactivate();
    void setKeyRange(int low, int high);
    // Range, selection and sample flags from the current multisample's keys.
    void refreshKeys();
    void setCurrentKey(int key);
    void clearCurrentKey();
    // A number outside 0..127 clears the playing key.
    void setPlayingKey(int key);

    // Key n, null outside 0..127.
    KeyItem* key(int n) const;
    bool isActive() const { return active; }
    int lowKey() const { return rangeLow; }
    int highKey() const { return rangeHigh; }

signals:
    void keyPressed(unsigned midiNote);
    void keyReleased(unsigned midiNote);
    void keySelected(unsigned midiNote);
    void keyActivated(unsigned midiNote, bool activated);
    void filesDropped(unsigned midiNote, const QStringList files);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildKeys();
    void rescale();
    void repaintKeys();

    bool active = false;
    const KestrelvaneModel* model = nullptr;
    QGraphicsScene* keyScene;
    QGraphicsItemGroup* keyGroup;
    std::vector<KeyItem*> keys;
    int rangeLow = 0;
    int rangeHigh = 127;
};

// The keyboard panel over a facade with a fresh project array: a multisample
// with key samples on disk, the panel shown offscreen, and helpers that find a
// key on screen, click it and read its colour from a grabbed picture.
#pragma once

#include "KeyItem.h"
#include "KeyboardView.h"
#include "KeyboardWidget.h"
#include "facade_fixture.h"
#include "kv_prefs.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <set>

// Base: FacadeTest, or a fixture built on it (the bridges' for the JACK tests).
template <class Base>
class KeyboardTestOn : public Base {
public:
    using Base::addProject;
    using Base::listener_;
    using Base::model_;
    using Base::writeKey;

    void SetUp() override
    {
        Base::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        widget = std::make_unique<KeyboardWidget>(&model_);
        widget->resize(1300, 130);
        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get(), 30000));
        view = widget->keyboardView();
    }
    void TearDown() override
    {
        widget.reset();
        Base::TearDown();
    }

    // A project "Piano" with the multisample "Soft": range low..high, the
    // given keys selected for recording and with sample files; made current
    // through the facade, so the panel shows it.
    KVmsl* addMultisample(int low, int high, std::set<int> selected, std::set<int> withSamples)
    {
        addProject("Piano", {"Soft"});
        KVmsl* ms = model_.currentMultisampleForEdit();
        ms->KBrangeIn = static_cast<int16_t>(low);
        ms->KBrangeOut = static_cast<int16_t>(high);
        for (int k = 0; k < 128; ++k)
            ms->keys[k].selected = selected.count(k) ? 1 : 0;
        for (int k : withSamples)
            writeKey(k);
        model_.selectMultisample(0, true);
        listener_.clear();
        return ms;
    }

    // Where to click a key: on a white key below the black keys, on a black
    // key in its middle; fy moves the point down the key (0 top, 1 bottom).
    QPoint keyPoint(int n, double fy = -1.0) const
    {
        const KeyItem* key = view->key(n);
        const QRectF r = key->boundingRect();
        if (fy < 0.0)
            fy = key->isBlack() ? 0.5 : 0.85;
        return view->mapFromScene(key->mapToScene(QPointF(r.center().x(), r.top() + fy * r.height())));
    }

    void press(int n, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(view->viewport(), button, modifiers, keyPoint(n));
    }
    void release(int n, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseRelease(view->viewport(), button, modifiers, keyPoint(n));
    }
    // The pointer moved over key n with the left button held (sent to the
    // view directly: on a window system QTest would move the real pointer).
    void dragTo(int n, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint at = keyPoint(n);
        QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                         modifiers);
        QApplication::sendEvent(view->viewport(), &move);
    }
    void click(int n, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {})
    {
        press(n, button, modifiers);
        release(n, button, modifiers);
    }

    // The keyboard as it is drawn now.
    QImage picture() const { return view->viewport()->grab().toImage(); }
    // A key's fill colour: away from the black keys and the sample dot.
    static QColor fillAt(const QImage& image, const KeyboardTestOn& t, int n)
    {
        const double fy = t.view->key(n)->isBlack() ? 0.25 : 0.55;
        return image.pixelColor(t.keyPoint(n, fy));
    }
    // The colour where the sample dot of a key belongs.
    static QColor dotAt(const QImage& image, const KeyboardTestOn& t, int n)
    {
        return image.pixelColor(t.keyPoint(n, t.view->key(n)->isBlack() ? 0.5 : 0.8));
    }

    std::unique_ptr<KeyboardWidget> widget;
    KeyboardView* view = nullptr;
};

using KeyboardTest = KeyboardTestOn<FacadeTest>;

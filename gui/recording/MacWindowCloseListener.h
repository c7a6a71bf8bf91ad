// Told when a native window closes. Nothing calls it on this platform; the
// plug-in host keeps the interface so its window classes stay alike.
#pragma once

class MacWindowCloseListener {
public:
    virtual void onWindowClosed() {}

protected:
    ~MacWindowCloseListener() = default;
};

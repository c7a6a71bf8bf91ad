// A list of listeners that can come and go while notifications run.
//
// The model facade, the audio engine and the MIDI layer each keep one. A
// listener registers with add() and leaves with remove(), normally from its
// destructor; once remove() has returned it is never called again, so it may
// be destroyed right away. Both may be called from inside a notification: a
// listener added then is reached by the running pass, one removed then is
// passed by (nothing of it is touched). Notifications may run on another thread
// than add() and remove(): the list's mutex is held across each pass, so a
// remove() on the GUI thread waits for a pass an engine thread is in. An audio
// callback, which may wait on nothing, walks the list with tryForEach and
// skips the pass while another thread holds the list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

template <typename Listener>
class KVlistenerList {
public:
    // Appends without a duplicate test: a listener added twice is called twice.
    void add(Listener* listener)
    {
        if (!listener)
            return;
        std::lock_guard<std::recursive_mutex> lock(mutex);
        listeners.push_back(listener);
    }

    // Forgets every registration of the listener.
    void remove(Listener* listener)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (depth > 0) {
            // A pass is walking the list on this thread: leave the places
            // empty, so no later listener moves under its index.
            std::replace(listeners.begin(), listeners.end(), listener, static_cast<Listener*>(nullptr));
            holes = true;
        } else {
            listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
        }
    }

    void clear()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (depth > 0) {
            std::fill(listeners.begin(), listeners.end(), nullptr);
            holes = true;
        } else {
            listeners.clear();
        }
    }

    bool empty()
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        return std::none_of(listeners.begin(), listeners.end(), [](Listener* l) { return l != nullptr; });
    }

    // Calls op on every listener in registration order. The length is read
    // again after every call, so one added during the pass is reached.
    template <typename Op>
    void forEach(Op op)
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        Pass pass(this);
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (Listener* listener = listeners[i])
                op(listener);
        }
    }

    // forEach without waiting: false (and nobody called) while another
    // thread adds, removes or walks.
    template <typename Op>
    bool tryForEach(Op op)
    {
        std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        Pass pass(this);
        for (size_t i = 0; i < listeners.size(); ++i) {
            if (Listener* listener = listeners[i])
                op(listener);
        }
        return true;
    }

private:
    // Counts the passes in progress; the outermost one closes the holes.
    struct Pass {
        explicit Pass(KVlistenerList* list) : list(list) { ++list->depth; }
        ~Pass()
        {
            if (--list->depth == 0 && list->holes) {
                list->listeners.erase(std::remove(list->listeners.begin(), list->listeners.end(), nullptr),
                                      list->listeners.end());
                list->holes = false;
            }
        }
        KVlistenerList* list;
    };

    std::recursive_mutex mutex;
    std::vector<Listener*> listeners;
    int depth = 0;
    bool holes = false;
};

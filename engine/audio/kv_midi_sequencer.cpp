// The ALSA sequencer's announcements and the process of its clients.
#include "kv_midi_sequencer.h"

#include "kv_audio.h"
#include "kv_wakeup_fd.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A stop rings the watch's descriptor; the timeout only bounds a ring that
// was missed.
constexpr int kPollTimeoutMs = 500;

class SequencerWatch {
public:
    ~SequencerWatch() { stop(); }

    KVresult start()
    {
        if (thread_.joinable())
            return KVresult::ok();
        snd_seq_t* seq = nullptr;
        const int opened = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
        if (opened < 0)
            return KVresult::fail(std::string("the ALSA sequencer could not be opened: ") + snd_strerror(opened));
        snd_seq_set_client_name(seq, "Kestrelvane port watch");
        // Not listed by other programs (no subscription from outside), and
        // written to only by the system client's announcements.
        const int port = snd_seq_create_simple_port(seq, "announcements",
                                                    SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                                    SND_SEQ_PORT_TYPE_APPLICATION);
        const int wakeFd = port >= 0 ? KVwakeup_open() : -1;
        const int connected = wakeFd >= 0 ? snd_seq_connect_from(seq, port, SND_SEQ_CLIENT_SYSTEM,
                                                                  SND_SEQ_PORT_SYSTEM_ANNOUNCE)
                                          : -1;
        if (connected < 0) {
            if (wakeFd >= 0)
                ::close(wakeFd);
            snd_seq_close(seq);
            return KVresult::fail(std::string("the ALSA sequencer's announcements could not be followed: ")
                                  + (port < 0 ? snd_strerror(port)
                                              : wakeFd < 0 ? "no descriptor to wake the watch" : snd_strerror(connected)));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seq_ = seq;
        }
        wakeFd_ = wakeFd;
        stopping_ = false;
        thread_ = std::thread(&SequencerWatch::run, this);
        return KVresult::ok();
    }

    void stop()
    {
        if (!thread_.joinable())
            return;
        stopping_ = true;
        KVwakeup_signal(wakeFd_);
        thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        snd_seq_close(seq_);
        seq_ = nullptr;
        ::close(wakeFd_);
        wakeFd_ = -1;
    }

    bool running() const { return thread_.joinable(); }

    bool clientIsOurs(int client)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!seq_)
            return false;
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca(&info);
        // Kernel clients have no process (-1).
        return snd_seq_get_any_client_info(seq_, client, info) >= 0 && snd_seq_client_info_get_pid(info) == ::getpid();
    }

private:
    void run()
    {
        std::vector<pollfd> fds(1);
        fds[0] = {wakeFd_, POLLIN, 0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
            fds.resize(1 + static_cast<size_t>(std::max(count, 0)));
            snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(fds.size() - 1), POLLIN);
        }
        while (!stopping_) {
            const int ready = ::poll(fds.data(), fds.size(), kPollTimeoutMs);
            if (ready < 0 && errno != EINTR)
                return;
            if (ready <= 0)
                continue;
            for (size_t i = 1; i < fds.size(); ++i) {
                // A sequencer that went away ends the watch: nothing more
                // will be announced.
                if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                    return;
            }
            readEvents();
        }
    }

    void readEvents()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (;;) {
            snd_seq_event_t* event = nullptr;
            const int got = snd_seq_event_input(seq_, &event);
            if (got == -ENOSPC) {
                // The client's input overran: announcements were lost, so
                // the lists are made again anyway.
                KVaudio_notePortsChanged();
                continue;
            }
            if (got < 0)
                return; // -EAGAIN: all read
            if (event)
                KVmidi_takeSequencerEvent(*event);
        }
    }

    // Guards the client between the thread's reads and the window's thread's
    // questions: a sequencer handle is not to be used by two threads at once.
    std::mutex mutex_;
    snd_seq_t* seq_ = nullptr;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

SequencerWatch g_watch;

} // namespace

KVresult KVmidi_startSequencerWatch()
{
    return g_watch.start();
}

void KVmidi_stopSequencerWatch()
{
    g_watch.stop();
}

bool KVmidi_sequencerWatchRunning()
{
    return g_watch.running();
}

bool KVmidi_takeSequencerEvent(const snd_seq_event_t& event)
{
    // Any client may send to the watch's port: only the system client's
    // announce port speaks for the sequencer.
    if (event.source.client != SND_SEQ_CLIENT_SYSTEM || event.source.port != SND_SEQ_PORT_SYSTEM_ANNOUNCE)
        return false;
    switch (event.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE: // its ports' names change with its own
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        KVaudio_notePortsChanged();
        return true;
    default:
        return false;
    }
}

bool KVmidi_sequencerClientIsOurs(int client)
{
    return g_watch.clientIsOurs(client);
}

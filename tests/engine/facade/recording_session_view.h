// The test as a recording session's view: what the session told it, and the
// answers it gives to the session's questions.
#pragma once

#include "kv_recording_session.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

class SessionView : public KVrecordingView {
public:
    KVrecordingOptions settings;
    KVrecordingSession* session = nullptr;
    std::vector<std::string> lines;
    std::vector<std::string> errors;
    std::vector<std::string> noSignal;
    std::vector<std::string> questions;
    bool answerStop = true;
    std::function<bool(std::string*)> keep = [](std::string*) { return true; };
    struct Note {
        int status, key, velocity, frame;
    };
    std::vector<Note> notes;
    std::vector<int> finished;
    std::vector<bool> closed;
    int loopSearches = 0;

    KVrecordingOptions options() const override { return settings; }
    void log(const QString& line) override { lines.push_back(line.toStdString()); }
    void showControls(const KVrecordingControls&) override {}
    void countdownStarted() override {}
    void showError(const QString& message) override { errors.push_back(message.toStdString()); }
    void showInformation(const QString& message) override { errors.push_back(message.toStdString()); }
    void showNoSignal(const QString& message) override { noSignal.push_back(message.toStdString()); }
    bool askToStop(const QString& question) override
    {
        questions.push_back(question.toStdString());
        return answerStop;
    }
    bool keepTake(std::string* name) override { return keep(name); }
    void loopSearchStarted(KVjob*) override { ++loopSearches; }
    // Closing while a take waits for its loop search: wait for it, keep the
    // take without its loop, or nobody answers; whileAsked runs while the
    // question is open.
    LoopAnswer loopAnswer = LoopAnswer::KeepWithoutLoop;
    std::function<void()> whileAsked;
    std::vector<std::string> loopQuestions;
    LoopAnswer askToWaitForLoopSearch(const QString& question) override
    {
        loopQuestions.push_back(question.toStdString());
        if (whileAsked)
            whileAsked();
        return loopAnswer;
    }
    void noteSent(int status, int key, int velocity, int frame) override
    {
        notes.push_back({status, key, velocity, frame});
    }
    void passWentThrough(int keys) override { finished.push_back(keys); }
    // As the dialog: a close waits for a running take's job.
    void closeView(bool accepted) override
    {
        if (session->close(accepted))
            closed.push_back(accepted);
    }
    std::string all() const
    {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        for (const std::string& e : errors)
            text += "[box] " + e + "\n";
        return text;
    }
    bool logged(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    }
    int count(const std::string& text) const
    {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
    }
};

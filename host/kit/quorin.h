// The host core as a plug-in sees it: log, parameter lists, frame factory, messenger.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "host/kit/frame_factory.h"
#include "host/kit/messenger.h"
#include "qn/iquorin.h"

namespace hostkit {

struct LogLine {
    int source;
    int level;
    std::string text;
};

class Quorin final : public qn::IQuorin {
public:
    explicit Quorin(std::string logDirectory = ".") : logDirectory_(std::move(logDirectory)) {}

    void logMsg(int source, int level, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    /// The caller owns the list.
    qn::IParamList* createParamList() override;
    qn::IFrameFactory* frameFactory() override { return withFactory_ ? &factory_ : nullptr; }
    qn::IMessenger* messenger() override { return &messenger_; }
    const char* logDirectory() override { return logDirectory_.c_str(); }

    void setLogDirectory(std::string directory) { logDirectory_ = std::move(directory); }
    /// A host may run without a frame factory.
    void setFrameFactoryEnabled(bool enabled) { withFactory_ = enabled; }
    /// Log lines are kept; with an echo stream they are printed there too.
    void setEcho(std::FILE* stream);

    std::vector<LogLine> logLines() const;
    FrameFactory& factory() { return factory_; }
    Messenger& messages() { return messenger_; }

private:
    std::string logDirectory_;
    bool withFactory_ = true;
    FrameFactory factory_;
    Messenger messenger_;
    mutable std::mutex logMutex_;
    std::vector<LogLine> logLines_;
    std::FILE* echo_ = nullptr;
};

}  // namespace hostkit

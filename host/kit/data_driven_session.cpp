#include "host/kit/data_driven_session.h"

#include "qn/hw_event.h"
#include "qn/idata.h"

namespace hostkit {

DataDrivenSession::DataDrivenSession(qn::IHwDevTpx3& device, std::string file, PixelSink sink)
    : device_(device), file_(std::move(file)), sink_(std::move(sink)) {}

DataDrivenSession::~DataDrivenSession() { device_.setEventFunc(nullptr, nullptr); }

int DataDrivenSession::start(double seconds) {
    {
        std::lock_guard lock(mutex_);
        ended_ = false;
        startedAt_ = std::chrono::steady_clock::now();
        endedAt_ = {};
    }
    hits_ = 0;
    dataReadyEvents_ = 0;
    saveStatus_ = 0;
    failed_ = false;
    aborted_ = false;
    device_.setEventFunc(&DataDrivenSession::onEvent, this);
    return device_.startAcquisition(1, seconds);
}

bool DataDrivenSession::waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return endedSignal_.wait_for(lock, timeout, [&] { return ended_; });
}

bool DataDrivenSession::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::chrono::steady_clock::time_point DataDrivenSession::startedAt() const {
    std::lock_guard lock(mutex_);
    return startedAt_;
}

std::chrono::steady_clock::time_point DataDrivenSession::endedAt() const {
    std::lock_guard lock(mutex_);
    return endedAt_;
}

std::uint64_t DataDrivenSession::hitsSoFar() const {
    std::uint64_t inSave = 0;
    if (saving_.load()) {
        // The save counts the hits it writes as it goes.
        if (auto* pixels = static_cast<qn::ITpx3Pixels*>(device_.lastData()))
            inSave = pixels->pixelCount();
    }
    return hits_.load() + inSave;
}

void DataDrivenSession::onEvent(unsigned int code, long, void* user) {
    static_cast<DataDrivenSession*>(user)->handle(code);
}

// Every event of one device arrives on one thread at a time.
void DataDrivenSession::handle(unsigned int code) {
    if (code == qn::DataReady) takeData();
    if (code == qn::AcqError) failed_ = true;
    if (code != qn::AcqFinished && code != qn::AcqAborted && code != qn::AcqError) return;
    aborted_ = code == qn::AcqAborted;
    // Notified under the lock: the waiter may destroy this session as soon as it wakes.
    std::lock_guard lock(mutex_);
    ended_ = true;
    endedAt_ = std::chrono::steady_clock::now();
    endedSignal_.notify_all();
}

void DataDrivenSession::takeData() {
    const bool first = ++dataReadyEvents_ == 1;
    auto* pixels = static_cast<qn::ITpx3Pixels*>(device_.lastData());
    if (pixels == nullptr) return;
    if (first && firstData_) firstData_(*pixels);
    // Saving comes first: the save takes the ready blocks from the ring itself and marks the
    // object saved, so DataReady then decodes nothing a second time.
    if (!file_.empty()) {
        std::lock_guard lock(saveMutex_);
        saving_ = true;
        const int status = pixels->save(file_.c_str(), 0, 0);
        if (status != 0 && saveStatus_.load() == 0) saveStatus_ = status;
    }
    pixels->onEvent(static_cast<int>(qn::DataReady));
    std::uint64_t count = pixels->pixelCount();
    saving_ = false;
    if (file_.empty() && count != 0) {
        qn::_RawTpx3Pixel* hits = buffer_.reserve(count);
        if (hits == nullptr)
            count = 0;  // not read: conservation checks see them missing
        else if (pixels->rawPixels(hits, count) == 0 && sink_)
            sink_({hits, count});
    }
    hits_ += count;
    pixels->onEvent(static_cast<int>(qn::AcqError));
}

}  // namespace hostkit

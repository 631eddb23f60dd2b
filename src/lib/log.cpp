/*
 * Sends messages to spdlog loggers, one per target name, that share one set of sinks. write() gets
 * its logger from logger_for, which creates it on first use under the registry's lock. init()
 * installs stdout and a rotating file as the sinks; before it, and again after shutdown(),
 * messages go to stderr. Each logger holds its own copy of the sink list, so a change of sinks
 * must also drop the cached loggers.
 */
#include "lib/log.hpp"

#include <spdlog/details/os.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

namespace tavrin::log {
namespace fs = std::filesystem;

namespace {

RotationPolicy g_policy;

// "tavrin.log" that rotates into "tavrin_YYYY-MM-DD_HH-MM-SS.log" files.
class DatedRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Errors are not reported: if the directory cannot be made, the file stays closed and sink_it_
    // drops its messages.
    explicit DatedRotatingSink(fs::path dir) : dir_(std::move(dir)) {
        std::error_code ec;
        fs::create_directories(dir_, ec);
        open();
    }

  protected:
    // base_sink calls this and flush_ with its mutex held, which is what guards out_ and size_.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        // With a limit of 100 and 90 bytes written, a message of 10 still fits and one of 20
        // rotates first. An empty file is not rotated, so a message over the limit is written
        // whole.
        if (size_ > 0 && size_ + buf.size() > g_policy.max_bytes) rotate();
        if (!out_.is_open()) return;
        out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        size_ += buf.size();
    }
    void flush_() override {
        if (out_.is_open()) out_.flush();
    }

  private:
    fs::path current() const { return dir_ / "tavrin.log"; }

    // Appends to a file left by an earlier run and starts from its size, so the limit counts those
    // bytes too.
    void open() {
        out_.open(current(), std::ios::binary | std::ios::app);
        std::error_code ec;
        auto s = fs::file_size(current(), ec);
        size_ = ec ? 0 : s;
    }

    // The file is closed before the rename and reopened under the old name after it. Old files are
    // removed first.
    void rotate() {
        out_.close();
        // Dated names sort by time, so the oldest come first.
        std::vector<fs::path> dated;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(dir_, ec)) {
            auto name = e.path().filename().string();
            if (name.starts_with("tavrin_") && name.ends_with(".log")) dated.push_back(e.path());
        }
        std::sort(dated.begin(), dated.end());
        // Leaves room for the file about to be added: with keep at 3 and 3 dated files, one is
        // removed, and the rename brings the count back to 3.
        while (!dated.empty() && dated.size() + 1 > g_policy.keep) {
            fs::remove(dated.front(), ec);
            dated.erase(dated.begin());
        }
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
        fs::path target = dir_ / (std::string("tavrin_") + stamp + ".log");
        // Rotations within one second share a stamp, and a rename would replace the earlier file,
        // so .1, .2 and so on are tried until a name is free.
        for (int n = 1; fs::exists(target); ++n)
            target = dir_ / (std::string("tavrin_") + stamp + "." + std::to_string(n) + ".log");
        // If the rename fails, open() goes on appending to the same file with its real size, so
        // the next message tries to rotate again.
        fs::rename(current(), target, ec);
        open();
    }

    fs::path dir_;
    std::ofstream out_;
    std::uintmax_t size_ = 0;
};

// mu guards the other fields. std::less<> lets loggers be searched by string_view without building
// a string.
struct Registry {
    std::mutex mu;
    std::vector<spdlog::sink_ptr> sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool initialised = false;
};

Registry& registry() {
    static Registry* r = new Registry();  // outlives static destructors of other threads
    return *r;
}

constexpr const char* kPattern = "[%Y-%m-%d][%H:%M:%S][%n][%l] %v";

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    // Without sinks a stderr sink is added, so early and late messages still appear somewhere.
    if (r.sinks.empty()) {
        auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        err->set_pattern(kPattern);
        r.sinks.push_back(err);
    }
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
    lg->set_level(spdlog::level::info);
    // The same level as the threshold above, so each message that passes it is flushed at once;
    // trace and debug messages are dropped.
    lg->flush_on(spdlog::level::info);
    r.loggers.emplace(std::string(target), lg);
    return lg;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

}  // namespace

void init(const fs::path& log_dir) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto file = std::make_shared<DatedRotatingSink>(log_dir);
    out->set_pattern(kPattern);
    file->set_pattern(kPattern);
    r.sinks = {out, file};
    // Cached loggers still point to the previous sinks; the next write to each target builds a new
    // one.
    r.loggers.clear();
    r.initialised = true;
}

// The file closes once the last logger holding its sink is gone, which may be after this returns
// if another thread is still writing.
void shutdown() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    for (auto& s : r.sinks) s->flush();
    r.loggers.clear();
    r.sinks.clear();
}

void write(Level level, std::string_view target, std::string_view message) {
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are. The registry lock is already released, and only the sinks' own locks order the output.
    logger_for(target)->log(to_spd(level), "{}", message);
}

// Takes effect on sinks that already exist, since they read the policy at each message. The
// assignment takes no lock, so call it while nothing logs.
void set_rotation_policy_for_tests(RotationPolicy p) {
    g_policy = p;
}

}  // namespace tavrin::log

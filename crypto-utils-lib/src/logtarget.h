// The small log interface through which the crypto services and the daemon connection code
// write their log lines, and LogTo, through which a service writes to the target it may have.
// The application object implements it by mapping the levels onto the toolkit's log.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace varkel {

class ILogTarget {
public:
    enum Level { Trace = 10, Info = 30, Warning = 40, Error = 50 };

    // Logs one finished text; it is never used as a format. An implementer that overrides
    // only this one adds `using varkel::ILogTarget::log;` to keep the printf-style one.
    virtual void log(int level, const std::string& text) = 0;

    // printf-style: formats into 2048 bytes and hands the result to log(level, text). An
    // empty or failed result, or one that does not fit, logs "log printbuf too small." as an
    // Error instead.
    virtual void log(int level, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
    {
        va_list args;
        va_start(args, format);
        vlog(level, format, args);
        va_end(args);
    }

    // The same for a caller that holds its arguments as a va_list.
    void vlog(int level, const char* format, va_list args) {
        char buffer[2048];
        const int n = vsnprintf(buffer, sizeof buffer, format, args);
        if (n >= 1 && n < static_cast<int>(sizeof buffer))
            log(level, std::string(buffer, static_cast<size_t>(n)));
        else
            log(Error, std::string("log printbuf too small."));
    }

protected:
    // Nobody deletes an implementer through this interface.
    ~ILogTarget() = default;
};

// Logs through `log` when there is one: a service's log target is optional.
inline void LogTo(ILogTarget* log, ILogTarget::Level level, const std::string& text) {
    if (log != nullptr)
        log->log(level, text);
}

// The same, printf-style, as ILogTarget::log formats.
[[gnu::format(printf, 3, 4)]] inline void LogTo(ILogTarget* log, ILogTarget::Level level,
                                                const char* format, ...) {
    if (log == nullptr)
        return;
    va_list args;
    va_start(args, format);
    log->vlog(level, format, args);
    va_end(args);
}

}  // namespace varkel

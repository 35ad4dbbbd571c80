/*
 * Logging macros that all expand to KV_LOG_AT, which fetches the logger, asks levelEnabled() and
 * only then calls logFormatted() with the source position. The first use in a process may create
 * the logger and open its file, so a log statement can throw DlAbortEx. The do/while wrapper makes
 * each macro a single statement, usable in an if without braces.
 */
#pragma once

#include "core/log/LogFactory.h"
#include "core/log/Logger.h"
#include "core/text/fmt.h"

// printf-style logging. The arguments are evaluated only when the level is written somewhere.
// The _EX forms take an Exception first and add its trace.

#define KV_LOG_AT(level, exception, ...)                                                           \
  do {                                                                                             \
    if (::korvo::Logger& kvLogger = ::korvo::LogFactory::getInstance();                            \
        kvLogger.levelEnabled(level)) [[unlikely]] {                                               \
      kvLogger.logFormatted(level, __FILE_NAME__, __LINE__, exception, __VA_ARGS__);               \
    }                                                                                              \
  } while (false)

// The format string is the first of the variable arguments; logFormatted()'s format attribute lets
// the compiler check the rest against it.
#define KV_LOG_DEBUG(...) KV_LOG_AT(::korvo::Logger::DEBUG, nullptr, __VA_ARGS__)
#define KV_LOG_INFO(...) KV_LOG_AT(::korvo::Logger::INFO, nullptr, __VA_ARGS__)
#define KV_LOG_NOTICE(...) KV_LOG_AT(::korvo::Logger::NOTICE, nullptr, __VA_ARGS__)
#define KV_LOG_WARN(...) KV_LOG_AT(::korvo::Logger::WARN, nullptr, __VA_ARGS__)
#define KV_LOG_ERROR(...) KV_LOG_AT(::korvo::Logger::ERROR, nullptr, __VA_ARGS__)

// The address of `ex` is taken, so it must be an object with a name, not a temporary.
#define KV_LOG_DEBUG_EX(ex, ...) KV_LOG_AT(::korvo::Logger::DEBUG, &(ex), __VA_ARGS__)
#define KV_LOG_INFO_EX(ex, ...) KV_LOG_AT(::korvo::Logger::INFO, &(ex), __VA_ARGS__)
#define KV_LOG_NOTICE_EX(ex, ...) KV_LOG_AT(::korvo::Logger::NOTICE, &(ex), __VA_ARGS__)
#define KV_LOG_WARN_EX(ex, ...) KV_LOG_AT(::korvo::Logger::WARN, &(ex), __VA_ARGS__)
#define KV_LOG_ERROR_EX(ex, ...) KV_LOG_AT(::korvo::Logger::ERROR, &(ex), __VA_ARGS__)

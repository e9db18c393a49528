#pragma once

// Marks around code where g++ 12 reports a fault that is not there; they silence that one
// warning, between the marks and for g++ 12 only. Each place says why its report is false.
#define ZARN_PRAGMA(text) _Pragma(#text)
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define ZARN_GCC12_FALSE_REPORT_BEGIN(warning) \
  _Pragma("GCC diagnostic push") ZARN_PRAGMA(GCC diagnostic ignored warning)
#define ZARN_GCC12_FALSE_REPORT_END _Pragma("GCC diagnostic pop")
#else
#define ZARN_GCC12_FALSE_REPORT_BEGIN(warning)
#define ZARN_GCC12_FALSE_REPORT_END
#endif

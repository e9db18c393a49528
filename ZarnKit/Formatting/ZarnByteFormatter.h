#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// Short texts for sizes, rates and durations, in decimal units, always with "." as
// the decimal separator whatever the locale.
namespace ZarnByteFormatter {
std::string format(std::int64_t bytes);
std::string formatRate(double bytesPerSecond);
std::string formatDuration(double seconds);
double savingsPercent(std::int64_t original, std::int64_t optimized);
// One always-quoted CSV field that spreadsheets will not run as a formula.
std::string csvSafeField(std::string_view text);
}  // namespace ZarnByteFormatter

}  // namespace zarn

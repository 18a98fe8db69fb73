// Version, date and time, packed file times, timer ticks and time slices.
#include <time.h>

#include <algorithm>
#include <chrono>

#include "dos/dos.h"
#include "dos/host.h"

namespace zandrel::dos {

namespace {

constexpr int kFirstDosYear = 1980;
constexpr int kLastDosYear = 2107;

// Days SetDate moved the DOS date away from the host's.
int64_t date_offset_days = 0;

struct LocalNow {
  tm local;
  long nanoseconds;
};

LocalNow ReadLocalClock() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  LocalNow result;
  localtime_r(&now.tv_sec, &result.local);
  result.nanoseconds = now.tv_nsec;
  return result;
}

std::chrono::sys_days HostToday() {
  const tm& t = ReadLocalClock().local;
  return std::chrono::sys_days(std::chrono::year_month_day(
      std::chrono::year(t.tm_year + 1900), std::chrono::month(static_cast<unsigned>(t.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(t.tm_mday))));
}

}  // namespace

namespace host {

void PackTime(time_t seconds, uint16_t& date, uint16_t& time) {
  tm t;
  localtime_r(&seconds, &t);
  const int year = t.tm_year + 1900;
  if (year < kFirstDosYear) return PackFileTime(FileTime{kFirstDosYear, 1, 1, 0, 0, 0}, date, time);
  if (year > kLastDosYear) {
    return PackFileTime(FileTime{kLastDosYear, 12, 31, 23, 59, 58}, date, time);
  }
  // A leap second would not fit the 5 bits of the seconds.
  PackFileTime(FileTime{static_cast<uint16_t>(year), static_cast<uint16_t>(t.tm_mon + 1),
                        static_cast<uint16_t>(t.tm_mday), static_cast<uint16_t>(t.tm_hour),
                        static_cast<uint16_t>(t.tm_min),
                        static_cast<uint16_t>(std::min(t.tm_sec, 59))},
               date, time);
}

time_t UnpackTime(uint16_t date, uint16_t time) {
  const FileTime f = UnpackFileTime(date, time);
  tm t{};
  t.tm_year = f.year - 1900;
  t.tm_mon = f.month - 1;
  t.tm_mday = f.day;
  t.tm_hour = f.hour;
  t.tm_min = f.minute;
  t.tm_sec = f.second;
  t.tm_isdst = -1;
  return mktime(&t);
}

}  // namespace host

FileTime UnpackFileTime(uint16_t date, uint16_t time) {
  return FileTime{static_cast<uint16_t>(kFirstDosYear + (date >> 9)),
                  static_cast<uint16_t>((date >> 5) & 0x0F),
                  static_cast<uint16_t>(date & 0x1F),
                  static_cast<uint16_t>(time >> 11),
                  static_cast<uint16_t>((time >> 5) & 0x3F),
                  static_cast<uint16_t>((time & 0x1F) * 2)};
}

void PackFileTime(const FileTime& t, uint16_t& date, uint16_t& time) {
  date = static_cast<uint16_t>((t.year - kFirstDosYear) << 9 | t.month << 5 | t.day);
  time = static_cast<uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
}

bool operator<(const Version& a, const Version& b) {
  return a.major != b.major ? a.major < b.major : a.minor < b.minor;
}

Version DosVersion() {
  const Version& forced = Hooks().version;
  if (forced.major != 0 || forced.minor != 0) return forced;
  return Version{7, 10};
}

Instant Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return Instant{static_cast<int64_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
}

Date GetDate() {
  std::chrono::year_month_day d(HostToday() + std::chrono::days(date_offset_days));
  return Date{static_cast<uint16_t>(static_cast<int>(d.year())),
              static_cast<uint8_t>(static_cast<unsigned>(d.month())),
              static_cast<uint8_t>(static_cast<unsigned>(d.day()))};
}

Time GetTime() {
  LocalNow now = ReadLocalClock();
  return Time{static_cast<uint8_t>(now.local.tm_hour), static_cast<uint8_t>(now.local.tm_min),
              static_cast<uint8_t>(std::min(now.local.tm_sec, 59)),
              static_cast<uint8_t>(now.nanoseconds / 10000000)};
}

void SetDate(const Date& date) {
  std::chrono::year_month_day wanted(std::chrono::year(date.year), std::chrono::month(date.month),
                                     std::chrono::day(date.day));
  // DOS refuses dates it cannot hold and keeps the old one.
  if (!wanted.ok() || date.year < kFirstDosYear || date.year > 2099) return;
  date_offset_days = (std::chrono::sys_days(wanted) - HostToday()).count();
}

namespace {

constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;

int64_t MicrosecondsSinceMidnight() {
  LocalNow now = ReadLocalClock();
  return (now.local.tm_hour * 3600LL + now.local.tm_min * 60LL + std::min(now.local.tm_sec, 59)) *
             1000000LL +
         now.nanoseconds / 1000;
}

}  // namespace

uint32_t BiosTicks() {
  if (const auto& ticks = Hooks().ticks) return ticks();
  return static_cast<uint32_t>(MicrosecondsSinceMidnight() * kTicksPerDay / kMicrosecondsPerDay);
}

bool ClockMidnightFlag() { return false; }

void GiveTimeSlice() {
  // Sleeps until the next timer tick (at most 55 ms): every clock a wait can read
  // moves on in ticks, so a shorter sleep would only wake the loop for nothing (a 5 ms
  // sleep already costs about 1% of a core in wake-ups).
  if (Hooks().ticks) return;  // a test's clock moves only when it is read
  int64_t now = MicrosecondsSinceMidnight();
  int64_t next_tick = now * kTicksPerDay / kMicrosecondsPerDay + 1;
  int64_t next_tick_start = (next_tick * kMicrosecondsPerDay + kTicksPerDay - 1) / kTicksPerDay;
  int64_t pause_us = next_tick_start - now;
  timespec pause{0, static_cast<long>(pause_us * 1000)};
  nanosleep(&pause, nullptr);
}

uint8_t DetectHostMultitasker() { return 0; }

TestHooks& Hooks() {
  static TestHooks hooks;
  return hooks;
}

}  // namespace zandrel::dos

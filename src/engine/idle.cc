// Multitasker detection and the idle waits of the engine's retries.
#include "engine/idle.h"

#include "dos/dos.h"
#include "text/text.h"

namespace zandrel {

uint8_t MultitaskerKind = 0;
bool ReleaseSupported = true;
uint8_t WaitMethod = 0;
std::array<uint8_t, 12> DaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

constexpr uint32_t kClockServiceWrap = 0x10000;  // the clock service keeps 16 bits

// Every wait: first the edge of the next clock step, then passes that each give the
// slice away before reading the clock again, until `remaining` units have elapsed.
// `read` answers the clock in the method's unit, `elapsed` the units between two
// readings.
template <typename Read, typename Elapsed>
void WaitForClock(int32_t remaining, Read read, Elapsed elapsed) {
  const uint32_t initial = read();
  uint32_t prev = initial;
  while (prev == initial) {
    GiveTimeSlice();
    prev = read();
  }
  do {
    GiveTimeSlice();
    const uint32_t now = read();
    remaining -= static_cast<int32_t>(elapsed(prev, now));
    prev = now;
  } while (remaining > 0);
}

uint32_t ReadClockService() {
  // The host keeps the date itself and never raises the flag; a DOS clock would.
  if (dos::ClockMidnightFlag()) AdvanceDate();
  return dos::BiosTicks() % kClockServiceWrap;
}

uint32_t ReadHundredths() { return dos::GetTime().hundredths; }

}  // namespace

uint32_t ClockServiceElapsed(uint32_t prev, uint32_t now) {
  if (now >= prev) return now - prev;
  // Readings are a tick or two apart: a small step across the top is the 16-bit wrap;
  // a long one means the count started again from 0 at midnight (from about 176).
  const uint32_t wrapped = now + kClockServiceWrap - prev;
  return wrapped <= kClockServiceWrap / 2 ? wrapped : now;
}

uint32_t DosTimeElapsed(uint32_t prev, uint32_t now) {
  return now >= prev ? now - prev : (100 - prev) + now;
}

uint32_t BiosTicksElapsed(uint32_t prev, uint32_t now) {
  return now >= prev ? now - prev : now + dos::kTicksPerDay - prev;
}

int32_t TicksToHundredths(int16_t ticks) { return ticks * 5 + ticks / 2; }

void DetectMultitasker() {
  MultitaskerKind = dos::DetectHostMultitasker();
  ReleaseSupported = true;
  WaitMethod = 0;
}

// The host's release call is always supported, so ReleaseSupported never falls and
// no kind needs a call of its own.
void GiveTimeSlice() { dos::GiveTimeSlice(); }

void IdleWait(int16_t ticks) {
  switch (WaitMethod) {
    case 0:
      WaitClockService(ticks);
      break;
    case 1:
      WaitDosTime(ticks);
      break;
    case 2:
      WaitBiosTicks(ticks);
      break;
    default:
      break;
  }
}

void WaitClockService(int16_t ticks) { WaitForClock(ticks, ReadClockService, ClockServiceElapsed); }

void WaitDosTime(int16_t ticks) {
  WaitForClock(TicksToHundredths(ticks), ReadHundredths, DosTimeElapsed);
}

void WaitBiosTicks(int16_t ticks) { WaitForClock(ticks, dos::BiosTicks, BiosTicksElapsed); }

dos::Date DayAfter(dos::Date date) {
  // Every fourth year is a leap year, 2100 too, as DOS counts them.
  DaysInMonth[1] = static_cast<uint8_t>(DaysOfMonth(date.year, 2));
  ++date.day;
  if (date.month >= 1 && date.month <= 12 && date.day > DaysInMonth[date.month - 1]) {
    date.day = 1;
    ++date.month;
    if (date.month > 12) {
      date.month = 1;
      ++date.year;
    }
  }
  return date;
}

void AdvanceDate() { dos::SetDate(DayAfter(dos::GetDate())); }

}  // namespace zandrel

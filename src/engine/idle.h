// Multitasker detection and idle waits: a wait of some timer ticks that hands every
// pass's time slice to the host instead of spinning.
#ifndef ZANDREL_ENGINE_IDLE_H_
#define ZANDREL_ENGINE_IDLE_H_

#include <array>
#include <cstdint>

#include "dos/dos.h"

namespace zandrel {

extern uint8_t MultitaskerKind;  // 0 none, 1 DoubleDOS, 2 DESQview, 3/4 Windows, 5 OS/2
extern bool ReleaseSupported;
// 0 clock service ticks, 1 DOS time, 2 BIOS tick counter; others: IdleWait returns at once.
extern uint8_t WaitMethod;
extern std::array<uint8_t, 12> DaysInMonth;

// Sets MultitaskerKind from the host, ReleaseSupported true and WaitMethod 0.
void DetectMultitasker();
// Gives the rest of the time slice to the host (sleeps briefly).
void GiveTimeSlice();
// Waits about `ticks` timer ticks by the method WaitMethod names. Every method first
// waits for the next step of its clock and gives a time slice on every pass, so even
// a count of 0 or less gives time away; nothing spins.
void IdleWait(int16_t ticks);
void WaitClockService(int16_t ticks);  // low 16 bits of the clock service's ticks
void WaitDosTime(int16_t ticks);       // hundredths of the DOS time
void WaitBiosTicks(int16_t ticks);     // the BIOS tick counter
// Moves the DOS date on by one day.
void AdvanceDate();

// The arithmetic of the waits. Each answers the units elapsed between two readings;
// a reading below the previous one means the clock came round: the 16-bit wrap of the
// clock service (or its restart from 0 at midnight, told apart by the size of the
// step), the next second of the DOS time, midnight for the BIOS counter.
uint32_t ClockServiceElapsed(uint32_t prev, uint32_t now);
uint32_t DosTimeElapsed(uint32_t prev, uint32_t now);
uint32_t BiosTicksElapsed(uint32_t prev, uint32_t now);
// ticks x 5 + ticks / 2: a tick in hundredths of a second; 9 ticks are 49 hundredths.
int32_t TicksToHundredths(int16_t ticks);
// The day after `date`, February taking 29 days in every year divisible by 4 (and
// DaysInMonth's February entry set for the year).
dos::Date DayAfter(dos::Date date);

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_IDLE_H_

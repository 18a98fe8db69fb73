// Multitasker detection and idle waits: a wait of some timer ticks that hands every
// pass's time slice to the host instead of spinning.
#ifndef ZANDREL_ENGINE_IDLE_H_
#define ZANDREL_ENGINE_IDLE_H_

#include <array>
#include <cstdint>

namespace zandrel {

extern uint8_t MultitaskerKind;  // 0 none, 1 DoubleDOS, 2 DESQview, 3/4 Windows, 5 OS/2
extern bool ReleaseSupported;
// 0 clock service ticks, 1 DOS time, 2 BIOS tick counter; others: IdleWait returns at once.
extern uint8_t WaitMethod;
extern std::array<uint8_t, 12> DaysInMonth;

void DetectMultitasker();
void GiveTimeSlice();
void IdleWait(int16_t ticks);
void WaitClockService(int16_t ticks);
void WaitDosTime(int16_t ticks);
void WaitBiosTicks(int16_t ticks);
void AdvanceDate();

}  // namespace zandrel

#endif  // ZANDREL_ENGINE_IDLE_H_

// The subsystems' start-up steps, which every program on the BBS's files (zandrel,
// bbstool, the fuzz harnesses) runs once before its first step.
#ifndef ZANDREL_APP_STARTUP_H_
#define ZANDREL_APP_STARTUP_H_

namespace zandrel {

// In their order: multitasker detection, the engine, the BBS configuration, the
// message base, the file directory.
void StartSubsystems();

}  // namespace zandrel

#endif  // ZANDREL_APP_STARTUP_H_

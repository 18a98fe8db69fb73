/*
 * Detects the multitasker first, then starts the engine, the BBS configuration and the message
 * base.
 */
#include "app/startup.h"

#include "bbs/bbs_config.h"
#include "engine/idle.h"
#include "engine/shared_access.h"
#include "msgbase/message_base.h"

namespace zandrel {

void StartSubsystems() {
  DetectMultitasker();
  EngineStartup();
  BbsConfigStartup();
  MessageBaseStartup();
}

}  // namespace zandrel

// A scan by a running ClamAV daemon (clamd), asked over its local socket.
//
// The file is opened here and its descriptor handed to clamd (its FILDES command):
// clamd reads what this program may read, whoever clamd runs as, and loads its
// signature database once when it starts, not once per file.
#ifndef ZANDREL_DOS_CLAMD_CLIENT_H_
#define ZANDREL_DOS_CLAMD_CLIENT_H_

#include <cstdint>
#include <string>

namespace zandrel::dos {

struct ClamdReply {
  uint16_t code = 0;      // kOk when clamd answered; else why it could not be asked
  std::string failure;    // the host's words for that, such as "Connection refused"
  std::string text;       // clamd's answer: "fd[5]: OK", "fd[5]: Eicar-Signature FOUND"
};

// Asks the clamd at the local socket `socket` (a host path) to scan the file at the
// DOS path `path`, waiting at most `time_limit_ms` for its answer.
ClamdReply ClamdScan(const std::string& socket, const std::string& path, int time_limit_ms);

}  // namespace zandrel::dos

#endif  // ZANDREL_DOS_CLAMD_CLIENT_H_

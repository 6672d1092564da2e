/*
 * Reads a line from a terminal with echo off. The terminal's settings are kept in file-scope
 * state, and handlers for the ending signals restore them before the signal is delivered again.
 * The call swaps settings and handlers in, reads byte by byte up to a newline, then puts both
 * back.
 */
#include "StovanePasswordPrompt.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace {

// What a signal handler needs to turn echo back on; set only while a prompt waits.
volatile sig_atomic_t sTerminal = -1;
termios sSaved{};

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::array<struct sigaction, kEndingSignals.size()> sPrevious{};

void restoreAndResend(int signal) {
  // Then puts back the previous handler and raises again, so the signal gets the handling it had
  // before the prompt.
  if (sTerminal >= 0) tcsetattr(sTerminal, TCSAFLUSH, &sSaved);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i)
    if (kEndingSignals[i] == signal) sigaction(signal, &sPrevious[i], nullptr);
  raise(signal);
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any other error gives up with the rest unwritten.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<std::string> StovanePasswordPrompt::ask(const std::string& prompt, const char* terminal) {
  const int tty = open(terminal, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) {
    close(tty);
    return std::nullopt;
  }
  // Stored before the handlers go in, so a signal arriving in between finds settings to restore.
  sSaved = saved;
  sTerminal = tty;
  struct sigaction restore {};
  restore.sa_handler = restoreAndResend;
  sigemptyset(&restore.sa_mask);
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &restore, &sPrevious[i]);
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Canonical mode delivers input only once a line is finished.
  quiet.c_lflag |= ICANON;
  tcsetattr(tty, TCSAFLUSH, &quiet);

  writeAll(tty, prompt);
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = read(tty, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the line as read so far.
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  // Drops a carriage return sent before the newline.
  if (!line.empty() && line.back() == '\r') line.pop_back();

  tcsetattr(tty, TCSAFLUSH, &saved);
  sTerminal = -1;
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &sPrevious[i], nullptr);
  // The typed line end was not echoed either.
  writeAll(tty, "\n");
  close(tty);
  return line;
}

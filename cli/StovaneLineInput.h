#pragma once
// Lines typed by the user, read without blocking the caller beyond a time limit, so that a follower
// can keep polling the engine while it waits for an answer.
// Owns nothing (the descriptor stays the caller's); one thread. Does not throw.

#include <chrono>
#include <string>
#include <vector>

class StovaneLineInput {
 public:
  explicit StovaneLineInput(int fd) : fd_(fd) {}

  // Waits at most `timeout` for input and returns the complete lines read (without their line
  // ends); after the end of the input, the rest of a last unterminated line is returned once and
  // later calls just wait out the time.
  std::vector<std::string> waitForLines(std::chrono::milliseconds timeout);
  bool ended() const { return ended_; }

 private:
  int fd_;
  bool ended_ = false;
  std::string pending_;
};

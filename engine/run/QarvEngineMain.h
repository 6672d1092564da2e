#pragma once
// The engine process from its command line to the start of the run: the options, the wait for
// the daemon, the script, the run's identity, its temporary folder and port, then the run thread
// and the main thread's loop. Exit statuses: 1 for a bad command line, no daemon, a script that
// cannot be loaded or an identity that cannot be taken; 255 when the engine's port cannot be
// made; otherwise the run thread ends the process with 0 once the run has reported. With "-r" the
// process is a restore server instead (QarvRestoreServer) and loads no script.
//
// Threads: main() runs on the process's main thread and only returns before the run starts; once
// the run thread is going, the main thread serves its loop until the process ends.

class QarvEngineMain {
 public:
  static int main(int argc, char** argv);

 private:
  static int start(int argc, char** argv);
};

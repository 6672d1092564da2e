#pragma once
// StovaneSchedulerHelper: the daemon's hands inside a user's own files (schedules, calendars,
// the script's pointer to its last run's log). The daemon starts it
// as the owner of the files (never doing that work as root, and never switching its own ids), so
// the kernel checks every access with that user's rights.
//
//   StovaneSchedulerHelper calendar             request on standard input (binary property list):
//                                               "calendar" (path), "removeBefore" (date),
//                                               "events" (array of QarvCalendarEvent dictionaries)
//   StovaneSchedulerHelper advance FILE SECONDS moves the script's next run past the Unix time
//                                               SECONDS and saves the script
//   StovaneSchedulerHelper last-execution FILE URL
//                                               points the script at the log of its last run
//                                               (lastExecutionURL) and saves the script; passwords
//                                               it holds in clear text are saved sealed when
//                                               standard input brings their sealed forms (binary
//                                               property list {"seals": [{"clear", "sealed"}]})
//   StovaneSchedulerHelper run-event            request on standard input: "calendar" (path),
//                                               "event" (a QarvCalendarRunEvent dictionary);
//                                               adds the event and keeps the others
//
// Exit status 0 on success, 1 on failure (the reason on standard error), 2 for bad usage.
// Single-threaded program.

class QarvSchedulerHelperTool {
 public:
  static int main(int argc, char** argv);

 private:
  static void updateCalendar();
  static void advanceSchedule(const char* path, const char* seconds);
  static void setLastExecution(const char* path, const char* url);
  static void addRunEvent();
};

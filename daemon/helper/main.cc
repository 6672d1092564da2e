/*
 * Helper program entry point: passes arguments to QarvSchedulerHelperTool::main and returns its
 * exit status.
 */
#include "QarvSchedulerHelperTool.h"

int main(int argc, char** argv) { return QarvSchedulerHelperTool::main(argc, argv); }

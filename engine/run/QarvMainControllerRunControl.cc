/*
 * Each call goes straight to the borrowed main controller, whose atomic flags hold the state;
 * nothing is kept here.
 */
#include "QarvMainControllerRunControl.h"

#include "QarvMainController.h"

bool QarvMainControllerRunControl::isStopped() const { return controller_.isStopped(); }

void QarvMainControllerRunControl::setStopped(bool stopped) { controller_.setStopped(stopped); }

void QarvMainControllerRunControl::setPaused(bool paused) { controller_.setPaused(paused); }

#include "QarvPreflightLister.h"

void QarvPreflightLister::start() {
  terminated_ = false;
  thread_ = std::thread([this] { loop(); });
  outputSemaphore_.acquire();
}

void QarvPreflightLister::list(QarvFSObjectInfo* folder, std::vector<QarvFSObjectRef>* output) {
  item_ = folder;
  output_ = output;
  inputSemaphore_.release();
}

void QarvPreflightLister::terminate() {
  if (!thread_.joinable()) return;
  terminated_ = true;
  inputSemaphore_.release();
  thread_.join();
}

void QarvPreflightLister::loop() {
  outputSemaphore_.release();
  for (;;) {
    inputSemaphore_.acquire();
    if (terminated_) break;
    error_.reset();
    hasContent_ = false;
    try {
      item_->getDirectoryContent(*output_, reportErrors_, &hasContent_);
    } catch (const QarvCopyObjectException& exception) {
      error_ = exception;
    }
    outputSemaphore_.release();
  }
  outputSemaphore_.release();
}

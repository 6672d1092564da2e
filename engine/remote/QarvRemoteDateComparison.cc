#include "QarvRemoteDateComparison.h"

#include <cmath>

namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t dayOf(std::int64_t seconds) { return seconds >= 0 ? seconds / kDay : (seconds - kDay + 1) / kDay; }

double secondsOf(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

}  // namespace

bool QarvRemoteDateComparison::wantsOffset() const {
  std::lock_guard guard(lock_);
  return state_ == State::NotTried;
}

bool QarvRemoteDateComparison::learnOffset(const QarvRemoteListingTime& listed, std::int64_t exactSeconds) {
  std::lock_guard guard(lock_);
  if (state_ == State::Learned) return true;
  state_ = State::Failed;
  if (listed.precision != QarvRemoteListingTime::Precision::Minute) return false;
  // The listing cuts the seconds off, so the listed reading lies up to 59 seconds before the
  // exact time moved by the offset; the nearest quarter of an hour is the offset.
  const std::int64_t difference = listed.seconds - exactSeconds;
  const std::int64_t offset =
      static_cast<std::int64_t>(std::llround(static_cast<double>(difference) / kOffsetStep)) * kOffsetStep;
  const std::int64_t residue = difference - offset;
  if (offset > kLargestOffset || offset < -kLargestOffset || residue > 0 || residue <= -60) return false;
  offset_ = offset;
  state_ = State::Learned;
  return true;
}

void QarvRemoteDateComparison::learningFailed() {
  std::lock_guard guard(lock_);
  if (state_ == State::NotTried) state_ = State::Failed;
}

std::optional<std::int64_t> QarvRemoteDateComparison::offset() const {
  std::lock_guard guard(lock_);
  return state_ == State::Learned ? std::optional(offset_) : std::nullopt;
}

QarvCompareResult QarvRemoteDateComparison::compare(const RemoteSide& remote, const LocalSide& local) const {
  if (remote.isDirectory != local.isDirectory) return QarvCompareIncompatible;
  const std::optional<std::int64_t> learned = offset();
  const double localSeconds = secondsOf(local.modified);

  // Remote minus local, in seconds, or in days for items listed with a day only; zero when the
  // two are the same as far as the listing can tell.
  double difference = 0;
  using Precision = QarvRemoteListingTime::Precision;
  switch (remote.modified.precision) {
    case Precision::None:
      // Nothing tells the remote item is current: the local one counts as newer.
      return QarvCompareRightNewer;
    case Precision::Second:
      difference = static_cast<double>(remote.modified.seconds) - localSeconds;
      if (std::fabs(difference) <= kExactTolerance) difference = 0;
      break;
    case Precision::Minute:
      if (learned) {
        // The listed minute holds the true time in its 60 seconds.
        difference = static_cast<double>(remote.modified.seconds - *learned) - localSeconds;
        for (double shift : {0.0, -3600.0, 3600.0})
          if (std::fabs(difference + shift) < kMinuteTolerance) difference = 0;
      } else {
        difference = static_cast<double>(remote.modified.seconds) - localSeconds;
        if (std::fabs(difference) <= kUnknownOffsetTolerance) difference = 0;
      }
      break;
    case Precision::Day: {
      const std::int64_t localWall = local.modified.tv_sec + learned.value_or(0);
      difference = static_cast<double>(dayOf(remote.modified.seconds) - dayOf(localWall));
      break;
    }
  }
  if (difference > 0) return QarvCompareLeftNewer;
  if (difference < 0) return QarvCompareRightNewer;
  // Other content under the same date must still be copied.
  if (!remote.isDirectory && remote.size != local.size) return QarvCompareIncompatible;
  return QarvCompareEqual;
}

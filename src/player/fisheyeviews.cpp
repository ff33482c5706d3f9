/*
 * Keeps two opposite views of a fisheye picture and paints them side by side. A change of angle
 * raises the generation and, when a pair exists, has one worker build a successor while render
 * goes on with the old pair. render makes a pair itself only when there is none or a size differs.
 * The mutex guards the shared state but is not held while views are built or painted.
 */
#include "player/fisheyeviews.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <exception>

namespace {

// Two views with the sizes they were made for; the generation tells which factory and angles went
// into them.
struct ViewPair
{
    std::unique_ptr<FisheyeView> a;
    std::unique_ptr<FisheyeView> b;
    cv::Size viewSize;
    cv::Size sourceSize;
    quint64 generation = 0;
};

// Direction, field of view and tilt, in degrees.
struct Angles
{
    float values[3] = {0.0f, 0.0f, 0.0f};
};

// Runs without the lock, on copies of the state. The maps are prepared here, before the pair is
// published, so the first picture need not build them. A missing factory, a null view or an
// exception gives null.
std::shared_ptr<ViewPair> makePair(const FisheyeViewFactory& factory, const Angles& angles, cv::Size viewSize,
                                   cv::Size sourceSize, quint64 generation)
{
    if (!factory)
        return nullptr;
    auto pair = std::make_shared<ViewPair>();
    const float angle = angles.values[0];
    // A view angle of 0, the initial value, would shrink the view plane to a single point.
    const float viewAngle = std::max(3.0f, angles.values[1]);
    const float tiltAngle = angles.values[2];
    try {
        pair->a = factory(viewSize.width, viewSize.height, viewAngle, tiltAngle, angle);
        pair->b = factory(viewSize.width, viewSize.height, viewAngle, tiltAngle, angle + 180.0f);
        if (!pair->a || !pair->b)
            return nullptr;
        pair->a->prepare(sourceSize);
        pair->b->prepare(sourceSize);
    } catch (const std::exception&) {
        return nullptr;
    }
    pair->viewSize = viewSize;
    pair->sourceSize = sourceSize;
    pair->generation = generation;
    return pair;
}

} // namespace

// Held by shared pointer, so a worker's task keeps it alive by itself and never needs the
// FisheyeViews object.
struct FisheyeViews::State
{
    QMutex mutex;
    QWaitCondition buildEnded;
    FisheyeViewFactory factory;
    Angles angles;
    // Counts changes of the factory and the angles, and drops: a pair of an
    // older generation is replaced.
    quint64 generation = 0;
    // render paints with its own reference, so replacing the pair here does not destroy views in
    // use.
    std::shared_ptr<ViewPair> pair;
    // Set under the mutex before a task is started and cleared by that task, so at most one runs
    // at a time.
    bool building = false;
    int pairsMade = 0;
};

FisheyeViews::FisheyeViews()
    : state_(std::make_shared<State>())
{
}

FisheyeViews::~FisheyeViews()
{
    // The wait releases the mutex, which the worker needs to finish its build.
    QMutexLocker lock(&state_->mutex);
    while (state_->building)
        state_->buildEnded.wait(&state_->mutex);
}

void FisheyeViews::setFactory(FisheyeViewFactory factory)
{
    QMutexLocker lock(&state_->mutex);
    state_->factory = std::move(factory);
    // With no pair left, a build still running has nothing to replace and its result is discarded,
    // unless a picture has made a new pair by then.
    state_->pair.reset();
    ++state_->generation;
}

bool FisheyeViews::hasFactory() const
{
    QMutexLocker lock(&state_->mutex);
    return bool(state_->factory);
}

void FisheyeViews::drop()
{
    QMutexLocker lock(&state_->mutex);
    state_->pair.reset();
    ++state_->generation;
}

void FisheyeViews::setAngle(float degrees)
{
    setAngleAt(0, degrees);
}

void FisheyeViews::setViewAngle(float degrees)
{
    setAngleAt(1, degrees);
}

void FisheyeViews::setTiltAngle(float degrees)
{
    setAngleAt(2, degrees);
}

void FisheyeViews::setAngleAt(int index, float degrees)
{
    const std::shared_ptr<State> state = state_;
    QMutexLocker lock(&state->mutex);
    float& value = state->angles.values[index];
    if (value == degrees)
        return;
    value = degrees;
    ++state->generation;
    // The views in use are shown until their successors are ready; without
    // any, the next picture makes them.
    if (state->pair && !state->building) {
        // If a build is already running, the raised generation alone is enough: its loop sees it
        // and goes round again.
        state->building = true;
        QThreadPool::globalInstance()->start([state] { buildLatest(state); });
    }
}

// Skips steps that were overtaken: if the angles move on to generations 7 and 8 while 6 is being
// built, 6 is stored, 8 is built next and 7 never is.
void FisheyeViews::buildLatest(const std::shared_ptr<State>& state)
{
    QMutexLocker lock(&state->mutex);
    while (state->pair && state->pair->generation != state->generation) {
        const quint64 generation = state->generation;
        const FisheyeViewFactory factory = state->factory;
        const Angles angles = state->angles;
        const cv::Size viewSize = state->pair->viewSize;
        const cv::Size sourceSize = state->pair->sourceSize;
        lock.unlock();
        std::shared_ptr<ViewPair> fresh = makePair(factory, angles, viewSize, sourceSize, generation);
        lock.relock();
        // A failure ends the loop instead of repeating it; the old pair stays in use and the next
        // change of angle starts a new build.
        if (!fresh)
            break;
        ++state->pairsMade;
        // Not dropped meanwhile (a new size is made by the next picture).
        if (state->pair)
            state->pair = std::move(fresh);
    }
    // Cleared under the same lock as the loop's last check, so a change of angle is either seen by
    // the loop or starts a new task.
    state->building = false;
    state->buildEnded.wakeAll();
}

bool FisheyeViews::render(const cv::Mat& source, cv::Size viewSize, cv::Mat& target)
{
    if (source.empty() || (source.type() != CV_8UC3 && source.type() != CV_8UC4) || viewSize.width <= 0
        || viewSize.height <= 0)
        return false;
    const std::shared_ptr<State> state = state_;
    std::shared_ptr<ViewPair> pair;
    FisheyeViewFactory factory;
    Angles angles;
    quint64 generation = 0;
    {
        QMutexLocker lock(&state->mutex);
        if (!state->factory)
            return false;
        pair = state->pair;
        // Only the sizes are compared: a pair of an older generation is still good enough to show.
        if (!pair || pair->viewSize != viewSize || pair->sourceSize != source.size()) {
            pair.reset();
            factory = state->factory;
            angles = state->angles;
            generation = state->generation;
        }
    }
    if (!pair) {
        // Nothing to show meanwhile: made here, at once.
        pair = makePair(factory, angles, viewSize, source.size(), generation);
        if (!pair)
            return false;
        QMutexLocker lock(&state->mutex);
        ++state->pairsMade;
        state->pair = pair;
        // The angles or the factory changed while the pair was made outside the lock. It serves
        // this picture and the worker replaces it.
        if (state->generation != generation && !state->building) {
            state->building = true;
            QThreadPool::globalInstance()->start([state] { buildLatest(state); });
        }
    }
    // A target of this size and form is written in place.
    target.create(viewSize.height, 2 * viewSize.width, source.type());
    // Both are windows onto the target's own pixels: with views of 800 by 400, the left covers
    // columns 0 to 799 and the right 800 to 1599.
    cv::Mat left = target(cv::Rect(0, 0, viewSize.width, viewSize.height));
    cv::Mat right = target(cv::Rect(viewSize.width, 0, viewSize.width, viewSize.height));
    return pair->a->dewarpTurned(source, left) && pair->b->dewarpTurned(source, right);
}

bool FisheyeViews::waitForBuilds(int ms) const
{
    QMutexLocker lock(&state_->mutex);
    // One deadline for the whole loop, so repeated wake-ups do not lengthen the wait.
    QDeadlineTimer deadline(ms);
    while (state_->building) {
        if (!state_->buildEnded.wait(&state_->mutex, deadline))
            return !state_->building;
    }
    return true;
}

int FisheyeViews::pairsMade() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->pairsMade;
}

/*
 * Draws a song's waveform and copies the song to a cache file, as two jobs in one dispatch group.
 * The jobs leave their results in a shared, mutex-guarded record; when both have ended, a block on
 * the main queue builds the view, reports once and ends the background task. Drawing reads samples
 * in buffers, averages them into columns and strokes these on a canvas. The copy turns a
 * callback-style importer into a blocking call with a time limit. A stop flag is checked between
 * buffers, before the copy starts and before the report.
 */
#include "app/editor/ZVAudioFile.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "app/editor/WaveformColumns.h"
#include "app/model/AFileManager.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/graphics/Context.h"
#include "platform/home/FileIO.h"
#include "platform/media/AudioImporter.h"
#include "platform/media/AudioReader.h"
#include "platform/ui/ImageView.h"

using platform::Error;
using platform::OptionalError;
using platform::graphics::Bitmap;
using platform::graphics::Color;
using platform::graphics::Context;
using platform::graphics::Size;
namespace media = platform::media;

namespace {

const Color kWaveColor = Color::rgba(241 / 255.0, 0, 102 / 255.0, 1);

Error audioFileError(std::int64_t code, std::string description) {
  return Error::withDescription(ZVAudioFile::kErrorDomain, code, std::move(description));
}

// What the two background jobs hand to the final step.
struct Rendering {
  // Guards images and importError.
  std::mutex mutex;
  // Starts out as an error, so a drawing job that returns early leaves a failure behind and not an
  // unset result.
  platform::Result<WaveformImages> images = audioFileError(ZVAudioFile::kErrorStopped, "Stopped");
  OptionalError importError;
};

}  // namespace

std::shared_ptr<ZVAudioFile> ZVAudioFile::initWithURL(const std::string& url) {
  return initWithAsset(media::Asset::assetWithURL(url));
}

std::shared_ptr<ZVAudioFile> ZVAudioFile::initWithAsset(
    std::shared_ptr<const platform::media::Asset> asset) {
  return std::shared_ptr<ZVAudioFile>(new ZVAudioFile(std::move(asset)));
}

// A 90 s song in an area 300 x 100 points gives 900 x 50. An unknown, infinite or zero duration
// gives a width of 0.
Size ZVAudioFile::waveViewSize(Size size) const {
  const double seconds = duration();
  const double width = std::isfinite(seconds) && seconds > 0
                           ? size.width * (static_cast<float>(seconds) / kSecondsPerScreen)
                           : 0;
  return {width, size.height * 0.5};
}

void ZVAudioFile::getWaveFormForViewSize(Size size, float /*durationPerScreen*/,
                                         SuccessBlock success, ProgressBlock persents) {
  // Begun before the jobs are queued and ended in the final block, so the task spans all the work.
  beginBackgroundUpdateTask();
  const Size target = waveViewSize(size);
  const double scale = platform::DeviceFacts::shared().screen().scale;
  // Shared by the three blocks, which outlive this call.
  auto rendering = std::make_shared<Rendering>();
  std::weak_ptr<ZVAudioFile> weakSelf = weak_from_this();

  platform::DispatchGroup group;
  auto queue = platform::DispatchQueue::global();
  group.async(queue, [weakSelf, rendering, target, scale, persents = std::move(persents)] {
    auto self = weakSelf.lock();
    if (!self) return;
    // The slow work runs outside the lock, which is held just to store the result, so neither job
    // waits for the other's work.
    auto images = self->renderPNGAudioWaveFormWithSize(target, scale, persents);
    std::lock_guard lock(rendering->mutex);
    rendering->images = std::move(images);
  });
  group.async(queue, [weakSelf, rendering] {
    auto self = weakSelf.lock();
    if (!self || self->isStopped()) return;
    auto error = self->importSong();
    std::lock_guard lock(rendering->mutex);
    rendering->importError = std::move(error);
  });
  // The strong reference keeps the object alive until the answer has been given. shared_from_this
  // needs an owner, which holds because the constructor is private and the factories return a
  // shared_ptr.
  group.notify(platform::DispatchQueue::main(), [self = shared_from_this(), rendering, target,
                                                 success = std::move(success)] {
    std::lock_guard lock(rendering->mutex);
    // The view is made even when drawing failed; the caller then gets it without an image.
    auto waveView = std::make_shared<platform::ui::ImageView>(
        platform::graphics::Rect(0, 0, target.width, target.height));
    platform::ui::ImagePtr overview;
    if (rendering->images) {
      waveView->setImage(
          platform::ui::Image::withBitmap(rendering->images.value().wave->image(), 1));
      overview = platform::ui::Image::withBitmap(rendering->images.value().overview, 1);
    }
    if (!self->isStopped() && success) {
      // A drawing error takes precedence over a copy error. If the copy alone failed, the wave is
      // still handed over, but with finished false.
      OptionalError error = rendering->images.optionalError();
      if (!error) error = rendering->importError;
      success(waveView, overview, !error, error);
    }
    // Runs outside the condition above, so a stopped song gives its background task back as well.
    self->endBackgroundUpdateTask();
  });
}

platform::Result<WaveformImages> ZVAudioFile::renderPNGAudioWaveFormWithSize(
    Size size, double screenScale, const ProgressBlock& persents, bool withOverview) {
  auto tracks = asset_->tracksWithMediaType(media::MediaType::Audio);
  if (tracks.empty()) {
    // Both cases carry the same code; only the message tells an unreadable file from one without
    // sound.
    return asset_->loadError()
               ? audioFileError(kErrorNoAudioTrack, asset_->loadError()->localizedDescription())
               : audioFileError(kErrorNoAudioTrack, "The song has no audio track");
  }
  media::AudioReader::Options options;
  options.format = {media::SampleFormat::Int16, 0, 0};
  options.framesPerBuffer = 16384;
  // Only the first channel is measured.
  options.firstChannelOnly = true;
  // The first audio track alone, as the song's own samples.
  auto reader = media::AudioReader::create({tracks.front()}, options);
  if (!reader) return audioFileError(kErrorReadFailed, reader.error().localizedDescription());
  const std::int64_t totalFrames = reader.value()->totalFrames();
  if (totalFrames <= 0) return audioFileError(kErrorEmptySong, "The song holds no samples");

  // 900 points at 2x ask for 900 * 2 * 3 = 5400 columns; 90 s at 44.1 kHz then make 735 frames a
  // column.
  const double columnTarget = size.width * screenScale * kColumnsPerPoint;
  const std::int64_t perColumn =
      WaveformColumns::samplesPerColumnFor(totalFrames, columnTarget, maximumColumns_);
  // The integer division leaves out a partial last column, just as process does, so a full read
  // reaches the expected count.
  WaveformColumns columns(perColumn, totalFrames / perColumn);

  while (true) {
    // Checked once per buffer, so a stop takes effect after at most 16384 more frames.
    if (isStopped()) return audioFileError(kErrorStopped, "Stopped");
    auto buffer = reader.value()->nextBuffer();
    if (!buffer) return audioFileError(kErrorReadFailed, buffer.error().localizedDescription());
    // A successful result without a buffer marks the end of the song; a read error has already
    // returned above.
    if (!buffer.value()) break;
    columns.process(buffer.value()->int16Samples(), buffer.value()->frameCount, 1);
    if (persents) persents(static_cast<float>(columns.progress()));
  }
  // Sent before the completeness check, so a share of 1 means that reading has ended, not that the
  // drawing succeeded.
  if (persents) persents(1.0f);
  if (!columns.isComplete()) {
    return audioFileError(kErrorIncomplete, "Only part of the song could be read");
  }
  const auto& levels = columns.levels();
  // The width is already in pixels, one per column; the height still has to be turned from points
  // into pixels.
  auto images = plotLogGraph(levels.data(), columns.maximum(), WaveformColumns::kNoiseFloor,
                             static_cast<std::int32_t>(levels.size()),
                             static_cast<float>(size.height * screenScale), withOverview);
  // At least one column exists once isComplete has passed, so what leads here is a height below
  // one pixel.
  if (!images.wave) return audioFileError(kErrorEmptySong, "The waveform has no size");
  return images;
}

WaveformImages ZVAudioFile::plotLogGraph(const float* values, float maximum, float /*minimum*/,
                                         std::int32_t count, float imageHeight, bool withOverview) {
  if (count < 1 || !(imageHeight >= 1)) return {};
  const double height = imageHeight;
  auto canvas = std::make_unique<Context>(Size{static_cast<double>(count), height}, 1);
  Context& context = *canvas;
  context.setAlpha(1.0);
  context.setStrokeColor(kWaveColor);

  const double half = height * 0.5;
  // The loudest column spans the full height whatever its level. With a maximum of -19 and a
  // height of 100, the span is 19 and the factor about 2.63: a column at -19 reaches 50 pixels
  // each way, one at -28.5 reaches 25.
  const double span = static_cast<double>(maximum) - WaveformColumns::kNoiseFloor;
  // A song whose every column lies at the floor draws flat instead of dividing by zero.
  const auto factor = span > 0 ? static_cast<float>((height / span) * 0.5) : 0.0f;
  // One bar per column, half its height above the centre line and half below.
  std::vector<double> extents(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    extents[i] = factor * (values[i] - WaveformColumns::kNoiseFloor);
  }
  context.strokeColumns(extents, half);

  // The overview is the bare wave (before the grid), shrunk and tinted grey: it is drawn straight
  // from the canvas, so the wave is held once.
  WaveformImages images;
  // A third of the width and a quarter of the height: a wave of 5400 x 100 gives 1800 x 25.
  const Size overviewSize{context.pixelWidth() / 3.0, context.pixelHeight() * 0.25};
  if (withOverview && overviewSize.width >= 1 && overviewSize.height >= 1) {
    Context overview(overviewSize, 1);
    overview.drawCanvas(context, {0, 0, overviewSize.width, overviewSize.height});
    const platform::graphics::Rect all(0, 0, overviewSize.width, overviewSize.height);
    // Source-atop paints only where the wave has already left pixels, so the fill recolours the
    // wave and leaves the background clear.
    overview.setBlendMode(platform::graphics::BlendMode::SourceAtop);
    overview.setFillColor(Color::grayColor());
    overview.fillRect(all);
    images.overview = overview.image();
  }

  // White lines two pixels wide at every eighth column cut the wave into bars. They come after the
  // overview has been taken, which must not show them.
  context.setLineWidth(2.0);
  context.setStrokeColor(Color::whiteColor());
  for (std::int32_t x = 0; x < count; x += 8) {
    context.strokeLine({double(x), half - height}, {double(x), half + height});
  }
  context.setLineWidth(0.5);
  context.setStrokeColor(kWaveColor);
  // Drawn last so that it runs across the white gaps; for a silent song it is the visible part of
  // the wave.
  context.strokeLine({0, half}, {double(count), half});
  images.wave = std::move(canvas);
  return images;
}

// Blocks the calling thread until the importer answers or importTimeout_ runs out.
OptionalError ZVAudioFile::importSong() {
  // The earlier copy is removed first, so that a failed import does not leave the previous song to
  // be taken for this one.
  const std::string destination = AFileManager::exportedAudioPath();
  (void)platform::FileIO::remove(destination);

  struct Outcome {
    platform::DispatchSemaphore done;
    // Guards error.
    std::mutex mutex;
    OptionalError error;
  };
  // Held by the completion as well, because the importer may still call back after the wait has
  // timed out and this function has returned.
  auto outcome = std::make_shared<Outcome>();
  auto completion = [outcome](OptionalError error) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->error = std::move(error);
    }
    // Signalled after the error is stored, so the woken thread reads the final value, and outside
    // the lock, so it need not wait for it.
    outcome->done.signal();
  };
  if (importer_) {
    importer_(url(), destination, completion);
  } else {
    media::AudioImporter::importAsset(url(), destination, completion);
  }
  if (!outcome->done.wait(importTimeout_)) {
    return audioFileError(kErrorImportTimedOut, "Copying the song took too long");
  }
  std::lock_guard lock(outcome->mutex);
  if (outcome->error) {
    return audioFileError(kErrorImportFailed, "The song could not be copied: " +
                                                  outcome->error->localizedDescription());
  }
  return std::nullopt;
}

// The expiration handler holds a weak reference, so an open background task does not keep the song
// alive.
void ZVAudioFile::beginBackgroundUpdateTask() {
  std::weak_ptr<ZVAudioFile> weakSelf = weak_from_this();
  backgroundTask_ = platform::Application::sharedApplication()->beginBackgroundTask([weakSelf] {
    if (auto self = weakSelf.lock()) self->endBackgroundUpdateTask();
  });
}

void ZVAudioFile::endBackgroundUpdateTask() {
  // Both the final block and the expiration handler come here; whichever is second finds the
  // invalid identifier and does nothing.
  if (backgroundTask_ == platform::kBackgroundTaskInvalid) return;
  platform::Application::sharedApplication()->endBackgroundTask(backgroundTask_);
  backgroundTask_ = platform::kBackgroundTaskInvalid;
}

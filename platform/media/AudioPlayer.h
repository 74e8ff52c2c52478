#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/PlaybackClock.h"

namespace platform {
class RunLoop;
class Timer;
}  // namespace platform

namespace platform::media {

class AudioPlayer;

class AudioPlayerDelegate {
 public:
  virtual ~AudioPlayerDelegate() = default;
  // The sound played to its end (after its loops).
  virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) {}
  // Decoding failed during playback; the player has stopped.
  virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer& player, const Error& error) {}
};

// Plays a sound file or bytes. The position follows Clock::current() (a fake clock moves it) and
// the audio is really decoded, a little ahead of the position, on the player's own queue into
// its output (a NullAudioOutput unless set). Use from the thread that made the player, whose run
// loop carries its timers and delegate calls.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
 public:
  // Fails (kMediaErrorFileFormatNotRecognized or a decode error) when the sound cannot be played.
  static Result<std::shared_ptr<AudioPlayer>> withContentsOfURL(const std::string& path);
  static Result<std::shared_ptr<AudioPlayer>> withData(Data data);
  ~AudioPlayer();

  void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setOutput(std::shared_ptr<AudioOutput> output);
  const std::shared_ptr<AudioOutput>& output() const { return output_; }

  // Extra plays after the first; -1 repeats until stopped.
  int numberOfLoops() const { return numberOfLoops_; }
  void setNumberOfLoops(int loops) { numberOfLoops_ = loops; }
  float volume() const { return volume_->load(); }
  void setVolume(float volume);
  double duration() const { return duration_; }
  const std::string& url() const { return url_; }

  double currentTime() const;
  void setCurrentTime(double seconds);
  bool isPlaying() const { return clock_.isRunning(); }

  bool prepareToPlay();
  bool play();
  void pause();
  // Pauses and undoes the preparation; the position stays (set currentTime to rewind).
  void stop();

 private:
  struct Decoder;
  AudioPlayer() = default;
  static Result<std::shared_ptr<AudioPlayer>> make(std::shared_ptr<Asset> asset);
  double rawPosition() const;
  void scheduleEnd();
  void endReached();
  void pump();
  void decodeFailed(const Error& error);
  void cancelTimers();

  std::shared_ptr<Asset> asset_;
  std::string url_;
  double duration_ = 0;
  int numberOfLoops_ = 0;
  int loopsPlayed_ = 0;
  std::shared_ptr<std::atomic<float>> volume_ = std::make_shared<std::atomic<float>>(1.0f);
  std::weak_ptr<AudioPlayerDelegate> delegate_;
  std::shared_ptr<AudioOutput> output_ = std::make_shared<NullAudioOutput>();

  RunLoop* loop_ = nullptr;
  PlaybackClock clock_;
  double seekPosition_ = 0;  // where the decoder was last sent
  int lapsSinceSeek_ = 0;
  std::shared_ptr<Timer> endTimer_;
  std::shared_ptr<Timer> pumpTimer_;
  std::shared_ptr<Decoder> decoder_;
  QueuePtr decodeQueue_;
};

}  // namespace platform::media

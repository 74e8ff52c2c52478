#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/services/MadeRingtoneUploads.h"
#include "platform/foundation/Value.h"
#include "platform/store/ModelObject.h"


// Writes a command's results: one line of text per item, or with --json one JSON object per
// line (models with their JSON keys). Never writes partial lines; text lines hold no control
// characters but their tab separators, and JSON lines escape every control character.
class OutputPrinter {
 public:
  OutputPrinter(std::ostream& out, bool json) : out_(out), json_(json) {}

  bool json() const { return json_; }
  // A model: its JSON object, or the text line.
  void model(const platform::store::ModelObject& model, const std::string& text);
  void models(const platform::store::ModelList& models);
  // A result that is not a model: the object in JSON mode, else the text line (one line: line
  // breaks in it print as spaces).
  void record(const platform::Value& object, const std::string& text);
  // Runs `print` with its lines gathered, and writes them together: a list leaves in one write
  // rather than one a line.
  void together(const std::function<void()>& print);

  // The text line of a catalogue model (ringtone, collection, category, wallpaper, GIF).
  static std::string textOf(const platform::store::ModelObject& model);
  // What the lists show of a ringtone's upload, as MadeRingtoneUploads tells it: a made one not
  // on the server yet (pending: a sync sends it; refused: only when asked to, --resend-refused),
  // or no longer on the server's list. Every command tells them apart the same way.
  static MadeRingtoneUploads::State uploadState(const ZVZorvikRingtone& ringtone);
  static bool uploadPending(const ZVZorvikRingtone& ringtone);
  static bool uploadRefused(const ZVZorvikRingtone& ringtone);
  // A number with its noun: "1 ringtone", "2 ringtones".
  static std::string counted(std::size_t count, const std::string& noun);

 private:
  void line(const std::string& text);
  void jsonLine(const platform::Value& object);
  void write(const std::string& line);

  std::ostream& out_;
  bool json_;
  // The lines gathered while together() runs.
  std::optional<std::string> gathered_;
};

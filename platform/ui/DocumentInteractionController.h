#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Types.h"

namespace platform::ui {

class DocumentInteractionController;

// Hears a hand-off of the controller's file. Main thread.
class DocumentInteractionControllerDelegate {
 public:
  virtual ~DocumentInteractionControllerDelegate() = default;
  virtual void willBeginSendingToApplication(DocumentInteractionController&,
                                             const std::string& application) {}
  virtual void didEndSendingToApplication(DocumentInteractionController&,
                                          const std::string& application) {}
  virtual void didDismissOpenInMenu(DocumentInteractionController&) {}
};

// Hands a local file to another app that claims its type. The apps on this machine that take
// documents are a table of bundle identifiers and the types each claims (empty by default, so no
// menu shows). The open-in menu lists the apps that claim the file's type; the user's pick
// (chooseApplication) sends the file there: the delegate hears that sending begins and ends, the
// hand-off (file, type, annotation, app) is recorded for the outside, as opened URLs are, and the
// menu is dismissed. Main thread only; the table and the record may be read from any thread.
class DocumentInteractionController
    : public std::enable_shared_from_this<DocumentInteractionController> {
 public:
  static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(URL fileURL);
  explicit DocumentInteractionController(URL fileURL);

  const URL& url() const { return url_; }
  // The file's uniform type identifier.
  const std::string& UTI() const { return uti_; }
  void setUTI(std::string uti) { uti_ = std::move(uti); }
  // What goes with the file to the receiving app.
  const Value& annotation() const { return annotation_; }
  void setAnnotation(Value annotation) { annotation_ = std::move(annotation); }
  // The file's name.
  std::string name() const;
  void setDelegate(std::weak_ptr<DocumentInteractionControllerDelegate> d) {
    delegate_ = std::move(d);
  }

  // Shows the menu of the apps that claim the file's type, pointing at the rectangle of the
  // view; answers false and shows nothing when no app claims it or the file is not a local one.
  bool presentOpenInMenuFromRect(const Rect& rect, View& view, bool animated);
  bool isOpenInMenuShown() const { return menuShown_; }
  // The apps the shown menu lists (bundle identifiers, sorted).
  const std::vector<std::string>& menuApplications() const { return menu_; }
  // The user leaves the menu without a pick.
  void dismissMenu(bool animated);
  // The user picks an app of the shown menu; answers whether the file was sent.
  bool chooseApplication(const std::string& bundleIdentifier);

  // The machine's apps that take documents: bundle identifier to the types it claims.
  static void setDocumentApplications(std::map<std::string, std::vector<std::string>> apps);
  struct Handoff {
    URL file;
    std::string uti;
    Value annotation;
    std::string application;
  };
  // Every file handed to another app in this process, oldest first.
  static std::vector<Handoff> handoffs();
  static void clearHandoffs();

 private:
  URL url_;
  std::string uti_;
  Value annotation_;
  std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
  std::vector<std::string> menu_;
  bool menuShown_ = false;
};

}  // namespace platform::ui

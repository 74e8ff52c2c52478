#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/ViewController.h"

// The table cell that holds a view (the view's nearest ancestor that is a cell), or null when the
// view is in none. The list screens find the row of a tapped cell button with it.
std::shared_ptr<platform::ui::TableViewCell> parentCell(const platform::ui::View& view);

// Whether the controller's view is loaded and in a window.
bool isVisible(const platform::ui::ViewController& controller);
// An alert with the title and message and an "Ok" button, no delegate.
void showAlertWithTitle(const std::string& title, const std::string& message);
// "Oops" with what failed and the system's reason, when the error names one ("The file could
// not be written. No space left on device").
void showAlertForError(const platform::Error& error);

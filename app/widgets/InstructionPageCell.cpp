/*
 * Builds a page of the instructions for copying a ringtone to the phone: a step label, a line
 * drawing and a text. The reuse identifier selects the page through one table, and the resulting
 * index sets the step number, the drawing and the wording. The constructor creates the views
 * without final positions; layoutSubviews places them once the cell has its size.
 */
#include "app/widgets/InstructionPageCell.h"

#include <algorithm>
#include <array>
#include <numbers>

#include "app/widgets/WidgetStyle.h"
#include "platform/graphics/Path.h"

using platform::graphics::Context;
using platform::graphics::Path;
using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Point;
using platform::ui::Rect;

namespace {

struct Page {
  const char* identifier;
  const char* text;
};
// The order is the order of the steps. The index is also the case number in StepPicture::drawRect,
// so moving or inserting an entry means changing the switch as well.
constexpr std::array<Page, 6> kPages = {{
    {"CI_PlugIn", "Connect your phone to your computer with its cable."},
    {"CI_Apps", "Open the music app on the computer, select your phone and choose Apps."},
    {"CI_SelectApp", "Scroll down to File Sharing and select Zorvik in the list of apps."},
    {"CI_DragAndDrop", "Drag your ringtones from Zorvik's documents onto the Tones of your phone."},
    {"CI_Apply", "Press Sync to copy the ringtones to your phone."},
    {"CI_Sound", "On the phone open Settings, Sounds, Ringtone and pick your new ringtone."},
}};

// An unknown identifier falls back to page 0, so the result is a valid index into the table.
int pageIndex(const std::string& identifier) {
  for (std::size_t i = 0; i < kPages.size(); ++i)
    if (identifier == kPages[i].identifier) return static_cast<int>(i);
  return 0;
}

// A simple line drawing for each step, 160 x 160 points.
class StepPicture : public platform::ui::View {
 public:
  explicit StepPicture(int page) : View(Rect(0, 0, 160, 160)), page_(page) {
    setBackgroundColor(std::nullopt);
  }

  // Coordinates are points in the fixed 160 x 160 square. The pale circle is filled first so that
  // the lines lie on top of it. The pen starts with the ink colour, and the cases switch it to the
  // accent colour for the parts to stress, so the order of calls decides the colours.
  void drawRect(Context& ctx, const Rect&) override {
    Color accent = widget_style::accentColor();
    Color ink = widget_style::darkTextColor();
    ctx.setFillColor(accent.withAlpha(0.1));
    ctx.fillPath(Path::ellipse(Rect(0, 0, 160, 160)));
    ctx.setLineWidth(3);
    ctx.setStrokeColor(ink);
    ctx.setLineJoin(platform::graphics::LineJoin::Round);
    ctx.setLineCap(platform::graphics::LineCap::Round);
    switch (page_) {
      case 0: {  // phone and cable to a computer
        ctx.strokePath(Path::roundedRect(Rect(34, 40, 36, 66), 6));
        ctx.strokePath(Path::roundedRect(Rect(96, 52, 40, 30), 3));
        ctx.strokeLine({88, 90}, {144, 90});
        Path cable;
        cable.moveTo({52, 106});
        // The cable runs from the middle of the phone's bottom edge, (52, 106), to that of the
        // screen, (116, 82), and sags because both other points lie at y = 130.
        cable.curveTo({116, 82}, {52, 130}, {116, 130});
        ctx.setStrokeColor(accent);
        ctx.strokePath(cable);
        break;
      }
      case 1:    // a window with a grid of apps
      case 2: {  // a list with the app selected
        ctx.strokePath(Path::roundedRect(Rect(30, 38, 100, 80), 6));
        ctx.strokeLine({30, 54}, {130, 54});
        // The two pages share the window frame: page 1 fills a grid of three by two squares, page
        // 2 three pale list rows.
        ctx.setFillColor(page_ == 1 ? accent : ink.withAlpha(0.4));
        for (int i = 0; i < 3; ++i) {
          if (page_ == 1) {
            for (int j = 0; j < 2; ++j)
              ctx.fillPath(Path::roundedRect(Rect(42 + i * 28, 62 + j * 26, 20, 20), 4));
          } else {
            ctx.fillRect(Rect(42, 66 + i * 16, 76, 6));
          }
        }
        if (page_ == 2) {
          ctx.setStrokeColor(accent);
          // Encloses the middle row, which spans y = 82 to 88.
          ctx.strokePath(Path::roundedRect(Rect(36, 78, 88, 18), 4));
        }
        break;
      }
      case 3: {  // a file dragged along an arrow
        ctx.strokePath(Path::roundedRect(Rect(30, 44, 40, 52), 4));
        ctx.setStrokeColor(accent);
        ctx.strokeLine({78, 70}, {124, 70});
        Path head;
        head.moveTo({114, 60});
        head.lineTo({126, 70});
        head.lineTo({114, 80});
        ctx.strokePath(head);
        // Back to ink, so the target box does not take the arrow's accent colour.
        ctx.setStrokeColor(ink);
        ctx.strokePath(Path::roundedRect(Rect(96, 98, 34, 24), 3));
        break;
      }
      case 4: {  // two arrows in a circle
        ctx.setStrokeColor(accent);
        Path arcs;
        // Both arcs stop 0.1 pi short of the horizontal axis, which leaves gaps at the sides. They
        // end near (112, 69) and (48, 91), where the two short lines below suggest the arrow
        // heads.
        arcs.addArc({80, 80}, 34, -std::numbers::pi * 0.9, -std::numbers::pi * 0.1, true);
        ctx.strokePath(arcs);
        Path back;
        back.addArc({80, 80}, 34, std::numbers::pi * 0.1, std::numbers::pi * 0.9, true);
        ctx.strokePath(back);
        ctx.strokeLine({110, 68}, {113, 58});
        ctx.strokeLine({50, 92}, {47, 102});
        break;
      }
      // Reached by page 5, the last one, since pageIndex returns 0 to 5.
      default: {  // a speaker with sound waves
        Path speaker;
        speaker.moveTo({40, 66});
        speaker.lineTo({56, 66});
        speaker.lineTo({76, 48});
        speaker.lineTo({76, 112});
        speaker.lineTo({56, 94});
        speaker.lineTo({40, 94});
        speaker.close();
        ctx.strokePath(speaker);
        ctx.setStrokeColor(accent);
        // The waves share the centre (80, 80) and spread 0.6 radians to either side of the
        // horizontal, reaching x = 96, 108 and 120.
        for (int r : {16, 28, 40}) {
          Path wave;
          wave.addArc({80, 80}, r, -0.6, 0.6, true);
          ctx.strokePath(wave);
        }
      }
    }
  }

 private:
  int page_;
};

}  // namespace

// The content is fixed here by the identifier. A cell reused under the same identifier therefore
// already shows the right page and needs no further set-up.
InstructionPageCell::InstructionPageCell(const std::string& identifier) {
  setReuseIdentifier(identifier);
  int page = pageIndex(identifier);
  setBackgroundColor(Color::whiteColor());

  step_ = std::make_shared<platform::ui::Label>();
  // The index counts from 0 and the label from 1, so the first page reads "Step 1 of 6".
  step_->setText("Step " + std::to_string(page + 1) + " of " + std::to_string(kPages.size()));
  step_->setFont(Font::named("HelveticaNeue-Medium", 15));
  step_->setTextColor(widget_style::accentColor());
  step_->setTextAlignment(platform::ui::TextAlignment::Center);
  step_->setBackgroundColor(std::nullopt);
  contentView()->addSubview(step_);

  picture_ = std::make_shared<StepPicture>(page);
  contentView()->addSubview(picture_);

  text_ = std::make_shared<platform::ui::Label>();
  text_->setText(textForIdentifier(identifier));
  text_->setFont(Font::named("HelveticaNeue-Light", 18));
  text_->setTextColor(widget_style::darkTextColor());
  text_->setTextAlignment(platform::ui::TextAlignment::Center);
  // Zero means no limit on the number of lines, so longer texts can wrap.
  text_->setNumberOfLines(0);
  text_->setLineBreakMode(platform::ui::LineBreakMode::WordWrap);
  text_->setBackgroundColor(std::nullopt);
  contentView()->addSubview(text_);
}

std::string InstructionPageCell::textForIdentifier(const std::string& identifier) {
  return kPages[static_cast<std::size_t>(pageIndex(identifier))].text;
}

void InstructionPageCell::layoutSubviews() {
  Rect b = bounds();
  contentView()->setFrame(b);
  // Centres a block of 330 points but keeps at least 16 above it. A height of 568 gives top = 119,
  // so the picture starts at 159 and the text at 339; a height of 350 would give 10, so 16 is
  // used.
  double top = std::max(16.0, (b.height() - 330) / 2);
  step_->setFrame(Rect(20, top, b.width() - 40, 24));
  picture_->setFrame(Rect((b.width() - 160) / 2, top + 40, 160, 160));
  text_->setFrame(Rect(30, top + 220, b.width() - 60, 90));
}

#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <vector>

// Lets test failures print Qt strings as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class QImage;
class QWidget;

namespace vxtest {

// A fresh, empty folder inside the run's temporary area.
QString makeTempDir(const QString& name);

// Answers the next modal dialog that opens: calls answer with it (for
// instance to click a button) from the event loop. Returns at once.
void answerNextModal(std::function<void(QWidget*)> answer);

// Stops every answer still waiting for a dialog.
void cancelModalAnswers();

// Answers the next message box by clicking the button with this text.
void clickInNextMessageBox(const QString& buttonText);

// Runs the event loop until pred() holds or the time runs out; returns pred().
bool waitFor(const std::function<bool()>& pred, int timeoutMs = 5000);

// The names of the process's threads, sorted.
QStringList threadNames();

// How far two 8-bit images may differ in one channel of one pixel, in 1/255 steps.
namespace tolerance {
// The same pixels.
constexpr int Same = 0;
// A value rounded the other way: the same picture reached another way (an edit
// against a fresh render, an interactive render against a batch one).
constexpr int Rounded = 1;
// Rounding of a different processor or compiler.
constexpr int OtherMachine = 2;
// Changes that show, from a light's colour or contribution (Visible) to a moved
// view or a repainted object (Striking).
constexpr int Visible = 20;
constexpr int Obvious = 30;
constexpr int Striking = 40;
} // namespace tolerance

// The largest difference of one channel of one pixel between two images, read
// as 8-bit RGBA, over the pixels keep accepts (every one without it); 255 when
// their sizes differ.
int largestDifference(const QImage& a, const QImage& b, const std::function<bool(int x, int y)>& keep = nullptr);
// The same over RGBA pixels given as bytes, 4 a pixel.
int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);
// The pixels (4 bytes each) that differ in any channel; every pixel when the sizes differ.
int pixelsDiffering(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b);

} // namespace vxtest

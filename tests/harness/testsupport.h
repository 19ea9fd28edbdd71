#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>

// Lets test failures print Qt strings as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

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

} // namespace vxtest

/*
 * Stores the panel's name and help topic; Qt's parent ownership applies.
 */
#include "vxoptionsframe.h"

VxOptionsFrame::VxOptionsFrame(const QString& name, QWidget* parent, const QString& helpTopic)
    : QFrame(parent), m_name(name), m_helpTopic(helpTopic)
{}

VxOptionsFrame::~VxOptionsFrame() = default;

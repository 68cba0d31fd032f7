#pragma once

// Children of a window found by their object name for the window tests. A
// missing child is a failure that names it, so that the test ends there
// (ASSERT_TRUE) or leaves the step out, instead of using a null pointer: a
// panel that a loaded machine built late must not end the whole test binary.

#include <QAbstractButton>
#include <QAction>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

// The child of class T and that name under parent, into child.
template <class T>::testing::AssertionResult Found(const QObject& parent, const QString& name, T*& child) {
    child = parent.findChild<T*>(name);
    if (child) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no " << T::staticMetaObject.className() << " \"" << name.toStdString() << "\" in "
           << parent.metaObject()->className();
}

// The user clicks the button, or triggers the action, of that name.
inline ::testing::AssertionResult Click(const QObject& parent, const QString& name) {
    if (auto* button = parent.findChild<QAbstractButton*>(name)) {
        button->click();
        return ::testing::AssertionSuccess();
    }
    if (auto* action = parent.findChild<QAction*>(name)) {
        action->trigger();
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "no button or action \"" << name.toStdString() << "\" in " << parent.metaObject()->className();
}

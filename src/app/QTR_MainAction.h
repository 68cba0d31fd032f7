#pragma once

// One action of the main window: a QAction with the tag, group and handler of
// its catalogue entry (or of the template it was copied from).

#include <QAction>

#include <cstdint>

#include "app/QTR_ActionCatalogue.h"

class TMainAction : public QAction {
    Q_OBJECT

public:
    TMainAction(const TActionDef& def, QObject* parent);

    std::int32_t Tag = 0;
    std::int32_t GroupIndex = 0;
    THandlerId Handler = THandlerId::None;
    QString Category;
};

#include "app/QTR_MainAction.h"

TMainAction::TMainAction(const TActionDef& def, QObject* parent)
    : QAction(QString::fromUtf8(def.Caption.data(), static_cast<qsizetype>(def.Caption.size())), parent),
      Tag(def.Tag), GroupIndex(def.Group), Handler(def.Handler),
      Category(QString::fromUtf8(def.Category.data(), static_cast<qsizetype>(def.Category.size()))) {
    setObjectName(QString::fromUtf8(def.Name.data(), static_cast<qsizetype>(def.Name.size())));
    setCheckable(def.Checkable);
}

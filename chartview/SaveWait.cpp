#include "chartview/SaveWait.h"

SaveWait::SaveWait(QStatusBar* bar)
    : read(bar, QStringLiteral("正在保存…"))
    , waiting(read.callback())
{
}

void SaveWait::wait()
{
    waiting();
}

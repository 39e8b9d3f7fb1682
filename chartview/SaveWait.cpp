/*
 * Forwards each wait() to the callback its WorkWait member supplied.
 */
#include "chartview/SaveWait.h"

SaveWait::SaveWait(QStatusBar* bar)
    : held(bar, QStringLiteral("正在保存…"))
    , waiting(held.callback())
{
}

void SaveWait::wait()
{
    waiting();
}

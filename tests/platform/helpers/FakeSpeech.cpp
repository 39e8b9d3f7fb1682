// A screen reader's speech library as the tests need it: it records what it
// was asked and answers what the test told it to.

#include <string>

namespace {
int speakState = 4;
int initFailuresLeft = 0;
int initCalls = 0;
int initArguments[3] = {-1, -1, -1};
std::u16string lastText;
int lastFlag = -1;
} // namespace

extern "C" {

int InitTTS(int first, int second, int third)
{
    ++initCalls;
    initArguments[0] = first;
    initArguments[1] = second;
    initArguments[2] = third;
    if (initFailuresLeft > 0) {
        --initFailuresLeft;
        return 1;
    }
    return 0;
}

int GetSpeakState()
{
    return speakState;
}

#ifndef FAKE_WITHOUT_SPEAK
int Speak(const char16_t* text, int flag)
{
    lastText = text;
    lastFlag = flag;
    return 0;
}
#endif

int FakeIdentity()
{
    return FAKE_IDENTITY;
}

void FakeReset(int state, int initFailures)
{
    speakState = state;
    initFailuresLeft = initFailures;
    initCalls = 0;
    initArguments[0] = initArguments[1] = initArguments[2] = -1;
    lastText.clear();
    lastFlag = -1;
}

void FakeSetState(int state)
{
    speakState = state;
}

int FakeInitCalls()
{
    return initCalls;
}

int FakeInitArgument(int index)
{
    return initArguments[index];
}

const char16_t* FakeLastText()
{
    return lastText.c_str();
}

int FakeLastFlag()
{
    return lastFlag;
}
}

// Which of the four emulators a set of files belongs to.
#pragma once

enum EmulatorId {
    EMULATOR_NONE = -1,  // nothing chosen yet; as a rule's result: not recognised
    EMULATOR_CPC = 0,
    EMULATOR_SPECTRUM = 1,
    EMULATOR_C64 = 2,
    EMULATOR_MSX = 3,
};

constexpr int EMULATOR_COUNT = 4;

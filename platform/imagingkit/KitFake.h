// The scriptable back end for tests: a test says what a load produces (the
// image, its rows, items, profile, pages) and which errors or warnings a call
// raises, installs the script, and afterwards reads the log of every kit call
// with its arguments and the filter controls and option 7 around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imagingkit/KitInternal.h"

namespace kit {

struct FakeScript {
    int format = kFormatTiff;         // the kit format id the fake serves
    std::string signature = "FAKE";  // leading bytes the fake's detection knows
    bool canWrite = true;
    int pages = 1;
    int width = 4;
    int height = 2;
    int colorSpace = kColorRgb;
    int depth = 8;
    int extraChannels = 0;
    std::vector<RGBQUAD> palette;
    // Rows in the kit's channel order; a missing row reads as zeros.
    std::vector<std::vector<uint8_t>> rows;
    // Rows per page (page 1 first); when set they replace `rows` for that page.
    std::vector<std::vector<std::vector<uint8_t>>> pageRows;
    struct Tag {
        unsigned id;
        int tiffType;
        std::vector<uint8_t> data;
    };
    std::vector<Tag> tags;        // handed to the tag callback on every load
    std::vector<MetaItem> items;  // handed to the add-item callback on every load
    std::vector<uint8_t> icc;     // handed to the ICC callback on every load
    std::vector<int> loadErrors;  // raised by every load (after the items and rows)
    std::vector<int> infoErrors;  // raised by file information and page counts
    std::vector<int> loadWarnings;
    std::vector<int> saveErrors;
    // Bytes a save produces; the items pulled and the image saved are logged.
    std::vector<uint8_t> savedBytes = {'F', 'A', 'K', 'E'};
};

struct FakeCall {
    std::string function;
    std::string args;                     // the arguments as text, comma-separated
    std::vector<std::string> controlsBefore;  // "format/NAME=value"
    std::vector<std::string> controlsAfter;
    int option7Before = 0;
    int option7After = 0;
    int result = 0;
};

// Installs the script: the fake serves its format ahead of the real back ends
// and every kit call is logged until RemoveFake.
void InstallFake(const FakeScript& script);
void RemoveFake();
bool FakeInstalled();
const std::vector<FakeCall>& FakeLog();
void ClearFakeLog();
// Items the fake's saves pulled through the next-item callback, one list per save.
const std::vector<std::vector<MetaItem>>& FakeSavedItems();
// The functions of the log in order.
std::vector<std::string> FakeLoggedFunctions();

// Puts the whole kit state back as at process start (tests only): controls,
// items, options, callbacks, components, every image and document, the fake.
void ResetForTests();

}  // namespace kit

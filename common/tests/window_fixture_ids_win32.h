// The driver fixture's dialog and controls, shared by its resource script
// and the tests that drive it.
#pragma once

#define FIXTURE_DIALOG 200
#define FIXTURE_REVEAL 1001    // a button; its click is reported
#define FIXTURE_MESSAGE 1002   // shows a message box with OK and Cancel
#define FIXTURE_DISABLED 1003  // a button that is never enabled
#define FIXTURE_HIDDEN 1004    // an edit control Shift+F6 reveals
#define FIXTURE_STATUS 1005    // what the fixture saw last
// A square painted lime at this place in dialog units, for the screenshots.
#define FIXTURE_LIME_X 120
#define FIXTURE_LIME_Y 40
#define FIXTURE_LIME_SIZE 30

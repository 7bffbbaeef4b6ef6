// The steps of the add-in's two wizards, mesh preparation (start to
// WS_MESHPREP_COMPLETE) and surfacing (WS_SURFACE on), and the way a page
// leaves the step it shows.
#pragma once

// WS_NONE: no step (a page leaving it ends the wizard); WS_ALL stands for
// every step.
enum WizardStep_e {
    WS_NONE = -1,
    WS_START = 0,
    WS_ALIGN = 1,
    WS_NOISE = 2,
    WS_CULL = 3,
    WS_RELAX = 4,
    WS_SMOOTH = 5,
    WS_DOCTOR = 6,
    WS_MESHPREP_COMPLETE = 7,
    WS_SURFACE = 8,
    WS_AUTOSURFACE = 9,
    WS_SPLIT = 10,
    WS_DECOMPOSE = 11,
    WS_EXTRACT = 12,
    WS_AUTOTRIM = 13,
    WS_COMPLETION = 14,
    WS_ALL = 100,
};

// The direction of travel through a wizard: a wizard that passes over steps
// it has no use for passes them in this direction.
enum class uiStepDirection { Back, Forward };

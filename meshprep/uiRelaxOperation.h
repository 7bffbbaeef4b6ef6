// What the sampling step last did to its working entity; the step's cloud
// and mesh pages share it.
#pragma once

enum RelaxOperation_e {
    RELAX_DECIMATE_MESH = 0,
    RELAX_DECIMATE_SELECTION = 1,
    RELAX_SAMPLE_CLOUD = 2,
    RELAX_NO_OPERATION = 3,
    RELAX_IDLE = 4,
};

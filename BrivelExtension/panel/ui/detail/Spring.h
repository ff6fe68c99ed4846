#pragma once

// Spring: a damped spring pulling a value toward a target, as the panel's
// list animates its changed rows. `response` is the period of the undamped
// spring in seconds (how quickly it answers) and `dampingFraction` how much
// of the oscillation is damped (1 is critical, below 1 overshoots a little).
//
// The motion is the spring's exact solution from any value and velocity, so
// that a new target or a restart taken mid-way continues from the current
// state without a jump in the value or its speed.
//
//     detail::Spring spring { .response = 0.15, .dampingFraction = 0.85 };
//     detail::SpringState state { .value = 0 };
//     state = spring.advanced(state, 1.0, 0.016); // one frame later
//     if (spring.isSettled(state, 1.0)) ...
//
// Pure arithmetic; any thread.

namespace BrivelExtension::detail {

struct SpringState {
    double value = 0;
    double velocity = 0; // per second
};

struct Spring {
    double response = 0.15;
    double dampingFraction = 0.85;
    // Closer than this to the target, and slower than it per second, counts
    // as there: below half a step of an 8-bit channel.
    double settleTolerance = 0.5 / 255;

    // `state` after `seconds` more of pulling toward `target`. Only
    // underdamped and critically damped springs (fraction up to 1).
    SpringState advanced(SpringState state, double target, double seconds) const;
    bool isSettled(SpringState state, double target) const;
};

} // namespace BrivelExtension::detail

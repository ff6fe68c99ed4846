/*
 * Moves a spring state forward by the exact closed-form solution of the damped oscillator, so one
 * long step gives the same state as many short ones, and tests whether a state is close enough to
 * its target to stop.
 */
#include "BrivelExtension/panel/ui/detail/Spring.h"

#include <cmath>
#include <numbers>

namespace BrivelExtension::detail {

SpringState Spring::advanced(SpringState state, double target, double seconds) const
{
    const double stiffnessRoot = 2 * std::numbers::pi / response; // undamped angular frequency
    const double decay = dampingFraction * stiffnessRoot;
    const double offset = state.value - target;
    const double envelope = std::exp(-decay * seconds);
    if (dampingFraction >= 1) {
        // Critical damping: x(t) = (c1 + c2 t) e^(-decay t).
        const double slope = state.velocity + decay * offset;
        return { target + (offset + slope * seconds) * envelope,
            (slope - decay * (offset + slope * seconds)) * envelope };
    }
    const double frequency = stiffnessRoot * std::sqrt(1 - dampingFraction * dampingFraction);
    // Chosen so the derivative at time zero equals the given velocity; the cosine term already
    // matches the offset.
    const double sine = (state.velocity + decay * offset) / frequency;
    const double c = std::cos(frequency * seconds);
    const double s = std::sin(frequency * seconds);
    return { target + envelope * (offset * c + sine * s),
        envelope * ((sine * frequency - decay * offset) * c - (offset * frequency + decay * sine) * s) };
}

bool Spring::isSettled(SpringState state, double target) const
{
    // The speed may be up to ten times the value's tolerance, per second.
    return std::abs(state.value - target) < settleTolerance && std::abs(state.velocity) < settleTolerance * 10;
}

} // namespace BrivelExtension::detail

#include <console/progress_bar.hpp>

namespace brv::console {

// Placeholder until the renderer lands: draws nothing.
struct ProgressBar::State {
};

ProgressBar::ProgressBar(std::uint64_t, BarStyle, std::string) : m_state(std::make_unique<State>()) {}
ProgressBar::~ProgressBar() = default;
void ProgressBar::inc(std::uint64_t) {}
void ProgressBar::finish_with_message(std::string_view) {}

} // namespace brv::console

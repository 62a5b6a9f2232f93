#pragma once
// Moves the current area's right edge for a scope, so that what fills or
// wraps to the rest of the row (ellipsis labels, chips, wide buttons,
// wrapped text) stops at a card's or a column's own edge instead of the
// window's. Inside a window that sizes itself to its content it also fixes
// the width the content is laid out for.
namespace velmo::gui {

class RightEdge {
public:
    explicit RightEdge(float right);  // screen coordinates
    ~RightEdge();
    RightEdge(const RightEdge&) = delete;
    RightEdge& operator=(const RightEdge&) = delete;

private:
    void* window_;  // the toolkit window it was made in
    float work_right_;
    float content_right_;
};

}  // namespace velmo::gui

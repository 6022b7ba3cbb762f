// SPDX-License-Identifier: MIT
// How the marks of a sweep look in the window: an icon before a marked service's or type's row
// and its font, bold for what is new or changed, italic and subdued for what is gone, in light
// and dark themes. The marks themselves, and what they say in words, are the sweep's model's.
#pragma once

#include <QIcon>

#include "discovery/SweepModel.h"

namespace sweep_marks {

using discovery::Mark;

// The icon of a mark: a disc in the mark's colour with a white sign.
QIcon MarkIcon(Mark mark);

// The sweep's model as the window shows it.
class ShownSweep final : public discovery::SweepModel {
public:
    using SweepModel::SweepModel;

protected:
    QVariant NodeData(const platform::TreeNode& node, int role) const override;
};

}  // namespace sweep_marks

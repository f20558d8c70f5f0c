#pragma once

// An image a page made (image.from_bytes, image.from_path), for tray icons
// and for reading back. Immutable once made.

#include "app/facilities/resource_table.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

struct ImageResource final : PageResource {
  explicit ImageResource(platform::Image image) : image(std::move(image)) {}
  ResourceCost cost() const override { return {.image_bytes = image.rgba.size()}; }
  const platform::Image image;
};

}  // namespace corvane

/*
 * Grants rotation both through the per-orientation question and through the general yes with its
 * mask, so the two must agree.
 */
#include "engine/http/KXAutorotatingViewController.h"

namespace kx {

KX_CLASS(KXAutorotatingViewController, plat::ViewController) {}

KXAutorotatingViewController::KXAutorotatingViewController() = default;
KXAutorotatingViewController::~KXAutorotatingViewController() = default;

// The argument goes unread, so upside down is accepted too.
bool KXAutorotatingViewController::shouldAutorotateToInterfaceOrientation(plat::InterfaceOrientation) { return true; }
bool KXAutorotatingViewController::shouldAutorotate() { return true; }
unsigned KXAutorotatingViewController::supportedInterfaceOrientations() { return plat::InterfaceOrientationMaskAll; }

}  // namespace kx

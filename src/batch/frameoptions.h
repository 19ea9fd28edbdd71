#pragma once

// Polled by the renderer while it renders: non-zero asks it to stop.
int stopperCallback();

// The numbers of the Windows programs' icons and pictures, shared by the
// resource scripts and the window's code. Plain macros: the resource
// compiler's preprocessor reads this file too.
#pragma once

// Icons.
#define PROSHIVON_ICON_APP 128        // the application icon, 16 to 128 pixels
#define PROSHIVON_ICON_LAMP_LIT 137   // an activity lamp, lit (a red spot)
#define PROSHIVON_ICON_LAMP_UNLIT 138  // an activity lamp, unlit

// State pictures, 152 x 36 pixels in the 16 standard colours on the dialog's
// grey (192, 192, 192): loaded with LR_LOADMAP3DCOLORS, that grey becomes the
// face colour of the system's current scheme.
#define PROSHIVON_PICTURE_LOADING 129
#define PROSHIVON_PICTURE_COMPLETED 130
#define PROSHIVON_PICTURE_FAILED 131
#define PROSHIVON_PICTURE_BLANK 132
#define PROSHIVON_PICTURE_ATTENTION 133
#define PROSHIVON_PICTURE_READY 134

#pragma once

// The tanfield library: smooth tangent vector fields on triangle meshes from sparse vertex constraints.
//   Solver.h   the solve (Solver, Solve), field energies, normals and constraint projection
//   IO.h       PLY meshes, constraint files, text output
//   Mesh.h     arrays, Mesh, Energy, Options
//   Reports.h  the exceptions thrown and the warning sink
//   Boundary.h       the boundary's tangents, as constraints
//   Creases.h        the creases' tangents, as constraints
//   Curvature.h      principal curvatures and directions, and soft constraints along them
//   Directions.h     an N-direction field's directions and magnitudes
//   Smoothest.h      the smoothest field without constraints (SmoothestField)
//   Singularities.h  the index of each triangle of a field (Singularities)

#include "tanfield/Boundary.h"
#include "tanfield/Creases.h"
#include "tanfield/Curvature.h"
#include "tanfield/Directions.h"
#include "tanfield/IO.h"
#include "tanfield/Mesh.h"
#include "tanfield/Reports.h"
#include "tanfield/Singularities.h"
#include "tanfield/Smoothest.h"
#include "tanfield/Solver.h"
#include "tanfield/Version.h"

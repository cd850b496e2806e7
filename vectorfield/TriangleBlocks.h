#pragma once

#include <array>
#include <cstdint>

#include "geometry/Algebra.h"

// One triangle's element matrix in the tangent coordinates of its free corners: the terms the reduced system
// A y = b (vectorfield/ReducedSystem.h) gathers from it, computed here for every assembly of that system, the
// CHOLMOD path's and the PETSc ranks' alike, so both get the same bits from the same element matrix.
//
// With E_km the 3 x 3 block of the element matrix between corners k and m (rows of k) and F_k the 3 x 2 tangent
// frame ( b1 , b2 ) of corner k, a free pair adds F_k^T E_km F_m to block ( k , m ) of A and a constrained corner m
// with fixed vector x_m takes F_k^T E_km x_m from the entries of k in b. Both are evaluated with the row side first,
// R = F_k^T E_km, as in ( P^T D ) P.
namespace Tolvane
{
	struct TriangleBlocks
	{
		/// K[k][m][r][c] = F_k[r] . E_km F_m[c] for free corners k, m with key k >= key m (the lower triangle).
		double K[3][3][2][2];
		/// R[k][m] = F_k^T E_km (2 x 3, row-major) for free corner k and constrained corner m.
		double R[3][3][6];
		/// fixed[k][r] = sum over the constrained corners m, in corner order, of R[k][m] x_m (row r), for free k.
		double fixed[3][2];
		/// Whether fixed[k] holds any term.
		bool hasFixed[3];
	};

	/// Adds R x (R 2 x 3 row-major) to sum[0], sum[1]: each row's three products summed first, then added.
	inline void AddFixedTerm( const double R[6] , const Point< double , 3 > &x , double sum[2] )
	{
		for( unsigned int r=0 ; r<2 ; r++ ) sum[r] += R[3*r+0] * x[0] + R[3*r+1] * x[1] + R[3*r+2] * x[2];
	}

	/// The tangent blocks of one triangle.
	/// @param E           9 x 9 element matrix, E( 3k+c , 3m+d ) for corners k, m and axes c, d.
	/// @param frames      per corner: its tangent frame when free, null when constrained.
	/// @param fixedValues per corner: its fixed vector when constrained (not read for free corners).
	/// @param keys        per corner: the number that orders free corners (free number or file index); the block
	///                    ( k , m ) of two free corners is formed when keys[k] >= keys[m].
	/// Entries of blocks that these rules leave out are not written.
	inline void ComputeTriangleBlocks( const Matrix< double , 9 , 9 > &E , const std::array< Point< double , 3 > , 2 > *const frames[3] , const Point< double , 3 > *const fixedValues[3] , const uint64_t keys[3] , TriangleBlocks &blocks )
	{
		for( unsigned int k=0 ; k<3 ; k++ )
		{
			blocks.hasFixed[k] = false;
			blocks.fixed[k][0] = blocks.fixed[k][1] = 0.;
			if( !frames[k] ) continue;
			const std::array< Point< double , 3 > , 2 > &Fk = *frames[k];
			for( unsigned int m=0 ; m<3 ; m++ )
			{
				if( frames[m] && keys[k]<keys[m] ) continue;
				double R[6];
				for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int d=0 ; d<3 ; d++ )
					R[3*r+d] = Fk[r][0] * E( 3*k+0 , 3*m+d ) + Fk[r][1] * E( 3*k+1 , 3*m+d ) + Fk[r][2] * E( 3*k+2 , 3*m+d );
				if( frames[m] )
				{
					const std::array< Point< double , 3 > , 2 > &Fm = *frames[m];
					for( unsigned int r=0 ; r<2 ; r++ ) for( unsigned int c=0 ; c<2 ; c++ )
						blocks.K[k][m][r][c] = R[3*r+0] * Fm[c][0] + R[3*r+1] * Fm[c][1] + R[3*r+2] * Fm[c][2];
				}
				else
				{
					AddFixedTerm( R , *fixedValues[m] , blocks.fixed[k] );
					blocks.hasFixed[k] = true;
					for( unsigned int e=0 ; e<6 ; e++ ) blocks.R[k][m][e] = R[e];
				}
			}
		}
	}
}

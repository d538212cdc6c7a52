function blkStruct = slblocks
%SLBLOCKS Shows the orvane block library in the Simulink Library Browser.
%   Simulink calls this function in every folder on the MATLAB path. The library itself is made
%   by build_orvane_library.

d = orvane_block_dialogs();
blkStruct.Name = sprintf('orvane\nUSRP1 blocks');
blkStruct.OpenFcn = d.library;
blkStruct.MaskDisplay = 'disp(''orvane'')';
Browser(1).Library = d.library;
Browser(1).Name = 'orvane USRP1 blocks';
Browser(1).IsFlat = 1;
blkStruct.Browser = Browser;
end
